#include "cv_api_binding_renderer.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include "doubles.h"
#include "full_unwind.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CV_TEST_ASAN 1
#endif
#endif
#if defined(CV_TEST_ASAN)
#include <sanitizer/allocator_interface.h>
#endif

// JavaScriptCore keeps one virtual machine per thread for the process: the property names it
// interns and the code its JIT links stay with it, beyond the contexts these tests release.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:WTF::AtomStringImpl::add\nleak:JSC::LinkBuffer::linkCode\n";
}

namespace cv_renderer {
namespace {

// The bytes the process's heap holds now (freed blocks a sanitizer keeps aside not counted).
size_t LiveHeapBytes() {
#if defined(CV_TEST_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

using cv_renderer_test::kHome;
using cv_renderer_test::TestPage;

class BindingRendererTest : public ::testing::Test {
 protected:
  BindingRendererTest() : renderer_(new CVApiBindingRenderer(kHome)) {}

  // A page on the home origin with the object installed and a log the page's functions append to.
  std::unique_ptr<TestPage> Open(int browser_id) {
    auto page = std::make_unique<TestPage>(browser_id);
    Install(*page);
    page->Eval("var log = []; function rec(tag) { return function () {"
               " log.push(tag + '(' + Array.prototype.slice.call(arguments).join(',') + ')'); }; }");
    return page;
  }
  void Install(TestPage& page) {
    page.script->context()->Enter();
    renderer_->OnContextCreated(page.browser, page.frame, page.script->context());
    page.script->context()->Exit();
  }
  bool Send(TestPage& page, const std::string& name, const std::function<void(CefRefPtr<CefListValue>)>& fill) {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
    fill(m->GetArgumentList());
    return renderer_->OnProcessMessageReceived(page.browser, page.frame, PID_BROWSER, m);
  }
  bool Reply(TestPage& page, const std::string& name, uint32_t id, bool immediate, const std::string& value = "v") {
    return Send(page, name, [&](CefRefPtr<CefListValue> l) {
      l->SetInt(0, static_cast<int>(id));
      l->SetBool(1, immediate);
      l->SetString(2, value);
    });
  }
  bool Event(TestPage& page, const std::string& event, const std::string& value = "") {
    return Send(page, "cvclient_event", [&](CefRefPtr<CefListValue> l) {
      l->SetString(0, event);
      if (!value.empty()) l->SetString(1, value);
    });
  }
  static std::string Log(TestPage& page) { return page.EvalString("log.join(' ')"); }

  CefRefPtr<CVApiBindingRenderer> renderer_;
};

TEST_F(BindingRendererTest, ObjectOnlyInMainFramesOfTheHomeOrigin) {
  struct Case {
    bool main;
    const char* url;
    bool installed;
  } cases[] = {
      {true, "cvpage://app/index.html", true},
      {true, "CVPAGE://APP/other.html?x#y", true},
      {false, "cvpage://app/index.html", false},
      {true, "cvpage://app.evil/index.html", false},
      {true, "cvpage://app:81/index.html", false},
      {true, "https://app/index.html", false},
      {true, "about:blank", false},
  };
  for (const auto& c : cases) {
    TestPage page(1, c.main, c.url);
    Install(page);
    EXPECT_EQ(c.installed ? "object" : "undefined", page.EvalString("typeof cvclient_internal")) << c.url;
  }
  auto page = Open(1);
  EXPECT_EQ("function function function function",
            page->EvalString("[typeof cvclient_internal.getLogLevel, typeof cvclient_internal.on,"
                             " typeof cvclient_internal.pump_messages, typeof cvclient_internal.message_pump_paused]"
                             ".join(' ')"));
  page->Eval("try { cvclient_internal = 1; cvclient_internal.getLogLevel = 2; } catch (e) {}");
  EXPECT_EQ("function", page->EvalString("typeof cvclient_internal.getLogLevel"));
}

TEST_F(BindingRendererTest, CallsGoOutWithIdsInArgumentOrderAndRefusalsKeepNothing) {
  auto page = Open(3);
  EXPECT_EQ("", page->Throws("cvclient_internal.getLogLevel(rec('a'))"));
  ASSERT_EQ(1u, page->frame->sent.size());
  EXPECT_EQ("CVClient.getLogLevel", page->frame->sent[0]->GetName().ToString());
  EXPECT_EQ(0, page->frame->sent[0]->GetArgumentList()->GetInt(0));  // the first id is 0

  EXPECT_EQ("", page->Throws("cvclient_internal.startInputRecording(rec('once'), rec('each'))"));
  CefRefPtr<CefListValue> args = page->frame->sent[1]->GetArgumentList();
  EXPECT_EQ(1, args->GetInt(0));
  EXPECT_EQ(2, args->GetInt(1));
  EXPECT_EQ(2u, renderer_->callbackCount());
  EXPECT_EQ(1u, renderer_->persistentCallbackCount());
  // Id 1 is a one-shot callback, id 2 the persistent one.
  Reply(*page, "cvclient_persistent_callback", 1, false, "no");
  Reply(*page, "cvclient_callback", 2, false, "no");
  Reply(*page, "cvclient_callback", 1, false, "x");
  Reply(*page, "cvclient_persistent_callback", 2, false, "p1");
  Reply(*page, "cvclient_persistent_callback", 2, false, "p2");
  Reply(*page, "cvclient_persistent_callback_remove", 2, false);
  Reply(*page, "cvclient_persistent_callback", 2, false, "p3");
  EXPECT_EQ("once(x) each(p1) each(p2)", Log(*page));

  struct Refusal {
    const char* call;
    const char* text;
  } refusals[] = {
      {"getLogLevel()", "Not enough arguments"},
      {"getLogLevel(rec('r'), rec('r'))", "Too many arguments"},
      {"deleteStoredBackupKey(1)", "Too many arguments"},
      {"downloadFile('1', 'a', 'b', rec('r'), 7)", "Argument 4 has wrong type int, expected PersistentCallback<unsigned __int64, unsigned __int64, unsigned __int64, unsigned __int64>"},
      {"argumentTests((function () { var o = {}; o.o = o; return o; })())", "Argument 0 is nested too deeply"},
      {"setActiveBadges((function () { var a = []; a.length = 1e9; return a; })(), rec('r'))",
       "Argument 0 is too large"},
      {"on('x')", "Incorrect number of arguments, expected 2"},
      {"on(rec('r'), 'x')", "Invalid argument, expected string, function"},
  };
  size_t sent = page->frame->sent.size();
  uint32_t next = renderer_->nextId();
  size_t stored = renderer_->callbackCount() + renderer_->persistentCallbackCount() + renderer_->listenerCount();
  for (const auto& r : refusals) {
    std::string e = page->Throws(std::string("cvclient_internal.") + r.call);
    EXPECT_EQ(r.text, e) << r.call;
  }
  EXPECT_EQ("Error", page->EvalString("(function () { try { cvclient_internal.getLogLevel(); }"
                                      " catch (e) { return e.name; } })()"));
  EXPECT_EQ(sent, page->frame->sent.size());
  EXPECT_EQ(next, renderer_->nextId());
  EXPECT_EQ(stored, renderer_->callbackCount() + renderer_->persistentCallbackCount() + renderer_->listenerCount());
  EXPECT_TRUE(page->Eval("cvclient_internal.deleteStoredBackupKey()")->IsUndefined());
}

TEST_F(BindingRendererTest, CallbackIdsWrapAfterTheLargest) {
  auto page = Open(1);
  renderer_->setNextIdForTesting(0xFFFFFFFFu);
  page->Eval("cvclient_internal.startInputRecording(rec('a'), rec('b'))");
  CefRefPtr<CefListValue> args = page->frame->sent.at(0)->GetArgumentList();
  EXPECT_EQ(-1, args->GetInt(0));
  EXPECT_EQ(0, args->GetInt(1));
  EXPECT_EQ(1u, renderer_->nextId());
  Reply(*page, "cvclient_callback", 0xFFFFFFFFu, true, "x");
  Reply(*page, "cvclient_persistent_callback", 0, true, "y");
  EXPECT_EQ("a(x) b(y)", Log(*page));
}

TEST_F(BindingRendererTest, ACallMadeWhileArgumentsAreReadGetsIdsOfItsOwn) {
  auto page = Open(1);
  page->Eval("var o = { get a() { cvclient_internal.getLogLevel(rec('inner')); return 1; } };"
             "cvclient_internal.setAudio(1, o, rec('outer'))");
  ASSERT_EQ(2u, page->frame->sent.size());
  int inner = page->frame->sent[0]->GetArgumentList()->GetInt(0);
  int outer = page->frame->sent[1]->GetArgumentList()->GetInt(2);
  EXPECT_NE(inner, outer);
  EXPECT_EQ(2u, renderer_->nextId());
  Reply(*page, "cvclient_callback", static_cast<uint32_t>(outer), true, "o");
  Reply(*page, "cvclient_callback", static_cast<uint32_t>(inner), true, "i");
  EXPECT_EQ("outer(o) inner(i)", Log(*page));
}

TEST_F(BindingRendererTest, WideNumbersTravelWhole) {
  auto page = Open(1);
  page->Eval("cvclient_internal.getClientVariableAsUInt64(3000000000, 7, 5000000000, rec('a'));"
             "cvclient_internal.setWhisperList(3000000000, [3000000000, 5000000000, 1], [3000000000], rec('b'))");
  ASSERT_EQ(2u, page->frame->sent.size());
  CefRefPtr<CefListValue> a = page->frame->sent[0]->GetArgumentList();
  EXPECT_EQ(VTYPE_DOUBLE, a->GetType(0));
  EXPECT_EQ(3000000000.0, a->GetDouble(0));
  EXPECT_EQ(7, a->GetInt(1));
  EXPECT_EQ(5000000000.0, a->GetDouble(2));
  EXPECT_EQ(VTYPE_INT, a->GetType(3));  // callback ids keep their int form
  CefRefPtr<CefListValue> b = page->frame->sent[1]->GetArgumentList();
  EXPECT_EQ(3000000000.0, b->GetDouble(0));
  CefRefPtr<CefListValue> whisper = b->GetList(1);
  EXPECT_EQ(3000000000.0, whisper->GetDouble(0));
  EXPECT_EQ(5000000000.0, whisper->GetDouble(1));
  EXPECT_EQ(VTYPE_INT, whisper->GetType(2));
  EXPECT_EQ(static_cast<int>(3000000000u), b->GetList(2)->GetInt(0));  // a uint16 list is not widened
}

TEST_F(BindingRendererTest, PumpTable) {
  auto page = Open(1);
  page->Eval("cvclient_internal.on('message_pump_restart', rec('restart'));"
             "cvclient_internal.on('ev', rec('e1')); cvclient_internal.on('ev', rec('e2'));"
             "for (var i = 0; i < 4; ++i) cvclient_internal.getLogLevel(rec('cb' + i));");
  // Before the first pump: every reply runs while its message is handled, immediate or not.
  EXPECT_TRUE(Reply(*page, "cvclient_callback", 0, false, "q"));
  EXPECT_EQ("restart() cb0(q)", Log(*page));
  EXPECT_TRUE(Reply(*page, "cvclient_callback", 1, true, "n"));
  EXPECT_EQ("restart() cb0(q) cb1(n)", Log(*page));  // an immediate reply calls no restart listener
  page->Eval("log = []");

  EXPECT_FALSE(page->Eval("cvclient_internal.pump_messages()")->GetBoolValue());
  EXPECT_TRUE(page->Eval("cvclient_internal.message_pump_paused()")->IsUndefined());
  Event(*page, "ev", "payload");
  EXPECT_EQ("restart() restart()", Log(*page));  // queued, one restart call per delivery
  Reply(*page, "cvclient_callback", 2, true, "now");
  EXPECT_EQ("restart() restart() cb2(now)", Log(*page));  // overtakes the queue
  Event(*page, "ev");
  EXPECT_TRUE(page->Eval("cvclient_internal.pump_messages()")->GetBoolValue());
  EXPECT_EQ("restart() restart() cb2(now) restart() restart() e1(payload) e2(payload) e1() e2()", Log(*page));
  EXPECT_FALSE(page->Eval("cvclient_internal.pump_messages()")->GetBoolValue());

  // Removals and unknown messages.
  Reply(*page, "cvclient_callback_remove", 3, false);
  page->Eval("log = []");
  Reply(*page, "cvclient_callback", 3, true);
  EXPECT_EQ(0u, renderer_->callbackCount());
  EXPECT_FALSE(Send(*page, "cvclient_other", [](CefRefPtr<CefListValue>) {}));
  // A reply with elements of the wrong type reads the getters' defaults: id 0, not immediate.
  EXPECT_TRUE(Send(*page, "cvclient_callback", [](CefRefPtr<CefListValue> l) { l->SetString(0, "x"); }));
  EXPECT_EQ("", Log(*page));
}

// Every listener of an event, and a reply, gets values of its own: what one listener changes in
// its object no other listener sees, and a reply carries everything after its id and flag.
TEST_F(BindingRendererTest, EachListenerGetsValuesOfItsOwn) {
  auto page = Open(1);
  page->Eval("cvclient_internal.on('tree', function (t) { log.push(t.clients.length + ':' + t.clients[0].name);"
             "  t.clients.pop(); t.clients.push({name: 'changed'}); });"
             "cvclient_internal.on('tree', function (t) { log.push(t.clients.length + ':' + t.clients[0].name); });"
             "cvclient_internal.getLogLevel(function (a, b) { log.push(a.clients[0].name + '/' + b); });");
  const auto fill_tree = [](CefRefPtr<CefListValue> l, size_t at) {
    CefRefPtr<CefDictionaryValue> tree = CefDictionaryValue::Create();
    CefRefPtr<CefListValue> clients = CefListValue::Create();
    CefRefPtr<CefDictionaryValue> client = CefDictionaryValue::Create();
    client->SetString("name", "Ann");
    clients->SetDictionary(0, client);
    tree->SetList("clients", clients);
    l->SetDictionary(at, tree);
  };
  EXPECT_TRUE(Send(*page, "cvclient_event", [&](CefRefPtr<CefListValue> l) {
    l->SetString(0, "tree");
    fill_tree(l, 1);
  }));
  EXPECT_TRUE(Send(*page, "cvclient_callback", [&](CefRefPtr<CefListValue> l) {
    l->SetInt(0, 0);
    l->SetBool(1, false);
    fill_tree(l, 2);
    l->SetInt(3, 7);
  }));
  EXPECT_EQ("1:Ann 1:Ann Ann/7", Log(*page));
}

TEST_F(BindingRendererTest, APumpFromInsideADeliveryRunsEachRecordOnce) {
  auto page = Open(1);
  page->Eval("cvclient_internal.pump_messages();"
             "cvclient_internal.on('ev', function (v) { log.push(v); if (v === 'a') cvclient_internal.pump_messages(); })");
  Event(*page, "ev", "a");
  Event(*page, "ev", "b");
  Event(*page, "ev", "c");
  page->Eval("cvclient_internal.pump_messages()");
  EXPECT_EQ("a b c", Log(*page));
  EXPECT_EQ(0u, renderer_->pendingCount());
}

// Once the page pumps, a reply does not wait behind the events the page has not pumped yet: it
// runs while its message is handled, replies in the order they came (progress before the done
// that follows it), and the events keep theirs for the pump.
TEST_F(BindingRendererTest, RepliesOvertakeTheEventsThePageHasNotPumped) {
  auto page = Open(1);
  page->Eval("cvclient_internal.pump_messages();"
             "cvclient_internal.on('message_pump_restart', rec('restart'));"
             "cvclient_internal.on('ev', rec('e'));"
             "cvclient_internal.getLogLevel(rec('cb0'));"
             "cvclient_internal.startInputRecording(rec('done'), rec('each'));");
  Event(*page, "ev", "1");
  Event(*page, "ev", "2");
  Reply(*page, "cvclient_callback", 0, false, "a");
  Reply(*page, "cvclient_persistent_callback", 2, false, "p");
  Reply(*page, "cvclient_callback", 1, false, "d");
  EXPECT_EQ("restart() restart() cb0(a) each(p) done(d)", Log(*page));
  EXPECT_EQ(2u, renderer_->pendingCount());
  page->Eval("log = []; cvclient_internal.pump_messages()");
  EXPECT_EQ("e(1) e(2)", Log(*page));
  EXPECT_EQ(0u, renderer_->pendingCount());
}

// Events sent before the page listens for their name (a view that starts later) reach its first
// listener in the order they came; what comes after goes to the listeners as usual. The held
// events are bounded per name (the oldest go) and by names.
TEST_F(BindingRendererTest, EventsBeforeTheFirstListenerOfTheirNameReachItInOrderWithinABound) {
  auto page = Open(1);
  Event(*page, "record", "a");
  Event(*page, "record", "b");
  Event(*page, "other", "x");
  EXPECT_EQ(3u, renderer_->heldEventCount());
  page->Eval("cvclient_internal.on('record', rec('r'))");
  EXPECT_EQ("r(a) r(b)", Log(*page));
  Event(*page, "record", "c");
  page->Eval("cvclient_internal.on('record', rec('s'))");
  Event(*page, "record", "d");
  EXPECT_EQ("r(a) r(b) r(c) r(d) s(d)", Log(*page));
  EXPECT_EQ(1u, renderer_->heldEventCount());

  const size_t flood = CVApiBindingRenderer::kMaxHeldPerName + 3;
  for (size_t i = 0; i < flood; ++i) Event(*page, "flood", std::to_string(i));
  EXPECT_EQ(3u, renderer_->droppedCount());
  page->Eval("log = []; cvclient_internal.on('flood', rec('f'))");
  EXPECT_EQ(page->EvalString("log[0] + ' ' + log.length"), "f(3) " + std::to_string(CVApiBindingRenderer::kMaxHeldPerName));

  for (size_t i = 0; i < CVApiBindingRenderer::kMaxHeldNames; ++i) Event(*page, "name" + std::to_string(i));
  EXPECT_EQ(4u, renderer_->droppedCount());  // "other" and 63 new names are held; the 64th new one is not
  EXPECT_EQ(CVApiBindingRenderer::kMaxHeldNames, renderer_->heldEventCount());
}

// Server texts of half a mebibyte each, for a name the page never listens to: the hold keeps
// only what its byte budget allows, the newest, and one event beyond the cap of one is not held.
TEST_F(BindingRendererTest, HeldEventsAreBoundedInBytes) {
  auto page = Open(1);
  const std::string text(512 * 1024, 'e');
  const size_t before = LiveHeapBytes();
  for (int i = 0; i < 600; ++i) Event(*page, i % 2 ? "serverErrorEvent" : "serverStopEvent", std::to_string(i) + text);
  const size_t grown = LiveHeapBytes() - std::min(before, LiveHeapBytes());
  EXPECT_LT(grown, size_t{16} << 20);
  std::printf("heap growth over 600 held events of 512 KiB: %zu bytes, %zu held\n", grown, renderer_->heldByteCount(1));
  EXPECT_LE(renderer_->heldByteCount(1), CVApiBindingRenderer::kMaxHeldBytes);
  EXPECT_GT(renderer_->heldByteCount(1), CVApiBindingRenderer::kMaxHeldBytes - 2 * text.size());
  // The newest stayed, in order.
  const size_t kept = renderer_->heldEventCount();
  ASSERT_GT(kept, 2u);
  const size_t oldest = 600 - kept, first_error = oldest % 2 ? oldest : oldest + 1;
  page->Eval("var errors = [];"
             "cvclient_internal.on('serverErrorEvent', function (v) { errors.push(v.replace(/e+$/, '')); })");
  std::string expected;
  for (size_t i = first_error; i < 600; i += 2) expected += (expected.empty() ? "" : ",") + std::to_string(i);
  EXPECT_EQ(expected, page->EvalString("errors.join(',')"));

  Event(*page, "large", std::string(CVApiBindingRenderer::kMaxHeldEventBytes + 1, 'x'));
  Event(*page, "large", "small");
  page->Eval("log = []; cvclient_internal.on('large', rec('l'))");
  EXPECT_EQ("l(small)", Log(*page));
}

// A reload: what was held for the old page goes with it; what came while no page was open is the
// next page's.
TEST_F(BindingRendererTest, AnEventHeldBeforeAReloadDoesNotReachTheNewPage) {
  auto old_page = Open(1);
  Event(*old_page, "ev", "old");
  renderer_->OnContextReleased(old_page->browser, old_page->frame, old_page->script->context());
  old_page->script->Release();
  EXPECT_EQ(0u, renderer_->heldEventCount());
  EXPECT_EQ(0u, renderer_->heldByteCount(1));
  Event(*old_page, "ev", "between");
  auto page = Open(1);
  Event(*page, "ev", "new");
  page->Eval("cvclient_internal.on('ev', rec('e'))");
  EXPECT_EQ("e(between) e(new)", Log(*page));
}

// A page that falls behind: past the bound events are shed and the page is told once per
// shedding, after what was queued before; every reply is answered.
TEST_F(BindingRendererTest, AFloodShedsEventsNeverRepliesAndTellsThePage) {
  auto page = Open(1);
  page->Eval("var events = 0, notices = [];"
             "cvclient_internal.pump_messages();"
             "cvclient_internal.on('ev', function () { ++events; });"
             "cvclient_internal.on('eventsShedEvent', function () { notices.push(events + '/' + arguments.length); });"
             "for (var i = 0; i < 3; ++i) cvclient_internal.getLogLevel(rec('cb' + i));"
             "cvclient_internal.startInputRecording(rec('once'), rec('each'));");
  const size_t bound = CVApiBindingRenderer::kMaxPendingEvents;
  for (size_t i = 0; i < bound + 5; ++i) Event(*page, "ev");
  for (uint32_t id = 0; id < 4; ++id) Reply(*page, "cvclient_callback", id, false, "r");
  Reply(*page, "cvclient_persistent_callback", 4, false, "p");
  for (int i = 0; i < 5; ++i) Event(*page, "ev");
  EXPECT_EQ(10u, renderer_->shedCount());
  page->Eval("cvclient_internal.pump_messages()");
  EXPECT_EQ("cb0(r) cb1(r) cb2(r) once(r) each(p)", Log(*page));
  EXPECT_EQ(std::to_string(bound) + " " + std::to_string(bound) + "/0",
            page->EvalString("events + ' ' + notices.join(',')"));
  // Told again at the next shedding only.
  for (size_t i = 0; i < bound + 1; ++i) Event(*page, "ev");
  page->Eval("cvclient_internal.pump_messages()");
  EXPECT_EQ(std::to_string(2 * bound) + " " + std::to_string(bound) + "/0," + std::to_string(2 * bound) + "/0",
            page->EvalString("events + ' ' + notices.join(',')"));
  EXPECT_EQ(0u, renderer_->pendingCount());
}

TEST_F(BindingRendererTest, TwoBrowsersStayApart) {
  auto one = Open(1), two = Open(2);
  one->Eval("cvclient_internal.on('ev', rec('one')); cvclient_internal.getLogLevel(rec('cb1'))");
  two->Eval("cvclient_internal.on('ev', rec('two')); cvclient_internal.getLogLevel(rec('cb2'))");
  EXPECT_EQ(0, one->frame->sent.at(0)->GetArgumentList()->GetInt(0));
  EXPECT_EQ(1, two->frame->sent.at(0)->GetArgumentList()->GetInt(0));  // one counter per process
  Event(*two, "ev", "x");
  Reply(*one, "cvclient_callback", 1, true);  // id 1 belongs to browser 2
  Reply(*two, "cvclient_callback", 1, true, "y");
  EXPECT_EQ("", Log(*one));
  EXPECT_EQ("two(x) cb2(y)", Log(*two));
}

TEST_F(BindingRendererTest, AReleasedContextIsForgottenAndItsQueueDropped) {
  auto page = Open(1);
  auto other = Open(1);
  page->Eval("cvclient_internal.on('ev', rec('e')); cvclient_internal.getLogLevel(rec('cb'));"
             "cvclient_internal.startInputRecording(rec('a'), rec('p'))");
  other->Eval("cvclient_internal.pump_messages(); cvclient_internal.on('ev', rec('o'))");
  Event(*page, "ev", "queued");
  EXPECT_EQ(2u, renderer_->pendingCount());
  renderer_->OnContextReleased(page->browser, page->frame, page->script->context());
  page->script->Release();
  EXPECT_EQ(1u, renderer_->pendingCount());  // the other context's delivery stays
  EXPECT_EQ(0u, renderer_->callbackCount() + renderer_->persistentCallbackCount());
  Reply(*page, "cvclient_callback", 0, true);
  Reply(*page, "cvclient_persistent_callback", 3, true);
  Event(*page, "ev", "late");
  other->Eval("cvclient_internal.pump_messages()");
  EXPECT_EQ("o(queued) o(late)", Log(*other));
}

}  // namespace
}  // namespace cv_renderer

namespace cv_renderer {
namespace {

TEST_F(BindingRendererTest, EveryPageFunctionIsCheckedAgainstItsList) {
  EXPECT_EQ(187u, renderer_->bindingCount());
  auto page = Open(1);
  struct Case {
    const char* call;
    const char* text;
  } cases[] = {
      {"setLogLevel()", "Not enough arguments"},
      {"setLogLevel(true)", "Argument 0 has wrong type bool, expected unsigned int"},
      {"setWindowBadgeCount(null)", "Argument 0 has wrong type null, expected int"},
      {"setWindowBadgeCount(2.5)", ""},
      {"setClientVolumeModifier(1, 2, 0.5, 's')", "Argument 3 has wrong type string, expected bool"},
      {"setClientVolumeModifier('s', 2, 0.5, 's')", "Argument 3 has wrong type string, expected bool"},
      {"getChatMessages('a', 'b', 'c', 1, true, rec('r'))", "Argument 4 has wrong type bool, expected __int64"},
      {"getServerLicenseType(1, 2)", "Argument 1 has wrong type int, expected Callback<unsigned int, unsigned int>"},
      {"loginAccount('a', 'b', 1)", "Argument 2 has wrong type int, expected Callback<unsigned int, const std::string&>"},
      {"setWhisperList(1, {}, [], rec('r'))", "Argument 1 has wrong type object, expected std::vector<unsigned __int64>"},
      {"setAudio(1, 'x', rec('r'))", "Argument 1 has wrong type string, expected PropertyMap"},
      {"setActiveBadges([1, 2], rec('r'))", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, page->Throws(std::string("cvclient_internal.") + c.call)) << c.call;
}

}  // namespace
}  // namespace cv_renderer
