// The page API in a real page: WebKit's web process with the renderer's web extension, and in the
// browser process an echo that answers each call with its arguments and, on request (through
// call_method), sends events, persistent replies and removals. Pages report results through
// call_method("result", key, value).
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "page_api/page_function_table.h"
#include "full_unwind.h"
#include "page_host/page_host.h"

// Page script runs in WebKit's web process; JavaScriptCore's lasting state in this process, made
// when the first view is built, never holds code of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace {

namespace ui = com::corvelant::client::ui;
using cv_testing::kPageOrigin;

// A file that cannot be opened yields an empty string, not an error.
std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// res turns each value into a string because Echo reads the arguments of call_method as strings.
// 'loaded' is sent while the page is still being parsed, so the iframe may not have its document
// yet.
const char kIndex[] = R"(<!DOCTYPE html><title>index</title><script src="/cvclient.js"></script>
<script>function res(k, v) { cvclient_internal.call_method('result', k, String(v)); }</script>
<iframe id="f" src="/frame.html"></iframe><script>res('loaded', 1);</script>)";
// Loads the same script as the main page, so a missing CVClient in the frame is not due to a
// missing script tag. The title lets a test tell this document from the frame's initial empty one.
const char kFrame[] = R"(<!DOCTYPE html><title>frame</title><script src="/cvclient.js"></script>)";
const char kSecond[] = R"(<!DOCTYPE html><title>second</title><script src="/cvclient.js"></script>
<script>function res(k, v) { cvclient_internal.call_method('result', k, String(v)); } res('second', 'ready');</script>)";

// Two pages that hold the same few megabytes of script data: one with nothing else, one with a
// single listener registered through the page API. A page that stays alive after its reload keeps
// its data too.
const char kPlain[] = R"(<!DOCTYPE html><title>plain</title>
<script>var data = new Array(262144).fill(0.5); document.title = 'plain ready';</script>)";
// 262144 numbers of 8 bytes make 2 MiB for each page. The listener closes over data, so whatever
// keeps the listener keeps the array. The title is set last and therefore also shows that the
// registration did not throw.
const char kListener[] = R"(<!DOCTYPE html><title>listener</title>
<script>var data = new Array(262144).fill(0.5); cvclient_internal.on('ev', function () { return data.length; });
document.title = 'listener ready';</script>)";

// The resident bytes of this process's web process (WebKit's, a child of this process), or 0.
size_t WebProcessResidentBytes() {
  size_t bytes = 0;
  DIR* dir = opendir("/proc");
  if (!dir) return 0;
  while (dirent* entry = readdir(dir)) {
    const std::string pid = entry->d_name;
    // Only the all-digit names in /proc are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid ...
    const size_t open = stat.find('('), close = stat.rfind(')');
    // A process can end between the directory read and the open; its text is then empty and it is
    // skipped here. The name ends at the last ')' because a process name may itself contain
    // parentheses.
    if (open == std::string::npos || close == std::string::npos) continue;
    // Linux cuts a process name to 15 characters, so "WebKitWebProcess" appears without its last
    // letter.
    if (stat.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) != 0) continue;
    // Skips the ')' and the space after it, which leaves the state as the first word and the
    // parent id as the second.
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    // Web processes of other programs, or of another test run on the same machine, have a
    // different parent and are not counted.
    if (ppid != static_cast<long>(getpid())) continue;
    std::ifstream status("/proc/" + pid + "/status");
    // The figure is in kB: a line with 2048 adds 2048 * 1024 = 2097152 bytes. stoull skips the
    // blanks before the number and stops at the unit. Several matching children are summed.
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) bytes += std::stoull(line.substr(6)) * 1024;
  }
  closedir(dir);
  return bytes;
}

class RendererPageTest : public cv_testing::PageHost {
 protected:
  RendererPageTest() : PageHost(CV_RENDERER_TEST_EXTENSION_DIR) {}

  void SetUp() override {
    PageHost::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so the failure has to be
    // checked before going on.
    if (HasFatalFailure()) return;
    Serve("/index.html", kIndex);
    Serve("/frame.html", kFrame);
    Serve("/second.html", kSecond);
    Serve("/plain.html", kPlain);
    Serve("/listener.html", kListener);
    Serve("/cvclient.js", ReadFile(CV_CVCLIENT_JS), "text/javascript");
    on_message = [this](CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefProcessMessage> m) {
      Echo(frame, m);
    };
  }

  // Once this succeeds the page has made its first call, so frame_ is set and SendToPage has a
  // frame to send through.
  void OpenIndex() {
    Open(std::string(kPageOrigin) + "/index.html");
    ASSERT_EQ("1", Result("loaded"));
    ASSERT_TRUE(frame_);
  }

  static CefRefPtr<CefProcessMessage> Message(const std::string& name) { return CefProcessMessage::Create(name); }
  // Needs frame_, which Echo sets on the first page call it sees.
  void SendToPage(CefRefPtr<CefProcessMessage> m) { frame_->SendProcessMessage(PID_RENDERER, m); }

  // Plays the browser side for one page call: records it, then acts on a call_method command,
  // reports connection states, or echoes the arguments to the call's callback. Messages without
  // the "CVClient." prefix are ignored. Every exit after the recording leaves the call visible to
  // LastCall, answered or not.
  void Echo(CefRefPtr<CefFrame> frame, CefRefPtr<CefProcessMessage> m) {
    std::string name = m->GetName().ToString();
    if (name.rfind("CVClient.", 0) != 0) return;
    // Answers go to the frame that called last, so after a navigation the new page takes over with
    // its first call.
    frame_ = frame;
    // Drops the 9 characters of "CVClient." and leaves the bare function name, as used in the page
    // function table.
    std::string page_name = name.substr(9);
    // Copied because tests read the recorded list through LastCall long after this message has
    // been handled.
    CefRefPtr<CefListValue> args = m->GetArgumentList()->Copy();
    calls.emplace_back(page_name, args);
    if (page_name == "call_method") {
      std::string cmd = args->GetString(0).ToString(), a = args->GetString(1).ToString(),
                  b = args->GetString(2).ToString();
      if (cmd == "result") {
        // A later result under the same key replaces the earlier one.
        results[a] = b;
      } else if (cmd == "event") {
        CefRefPtr<CefProcessMessage> e = Message("cvclient_event");
        e->GetArgumentList()->SetString(0, a);
        CefRefPtr<CefDictionaryValue> payload = CefDictionaryValue::Create();
        payload->SetString("value", b);
        e->GetArgumentList()->SetDictionary(1, payload);
        SendToPage(e);
      } else if (cmd == "persistent" || cmd == "persistent_remove" || cmd == "callback_remove") {
        // The three commands differ only in the message name. The second argument must be the
        // callback id in decimal, since stoi throws on anything else.
        CefRefPtr<CefProcessMessage> r = Message(cmd == "persistent" ? "cvclient_persistent_callback"
                                                 : cmd == "persistent_remove" ? "cvclient_persistent_callback_remove"
                                                                              : "cvclient_callback_remove");
        r->GetArgumentList()->SetInt(0, std::stoi(a));
        r->GetArgumentList()->SetBool(1, false);
        // Callback values start at index 2, after the id and the flag: sending 'r1' makes the page
        // function see ["r1"].
        r->GetArgumentList()->SetString(2, b);
        SendToPage(r);
      }
      return;
    }
    // Answered by events alone, without a callback reply. Each event carries the handler id from
    // the call, so attempts running side by side can be told apart. The address "refused" gives
    // states 1 and 0, the latter with error 1797; any other address gives 1, 2, 3 and 4 with error
    // 0.
    if (page_name == "startConnection") {
      double handler = args->GetDouble(0);
      bool refused = args->GetDictionary(1)->GetString("address").ToString() == "refused";
      std::vector<int> statuses = refused ? std::vector<int>{1, 0} : std::vector<int>{1, 2, 3, 4};
      for (int status : statuses) {
        CefRefPtr<CefProcessMessage> e = Message("cvclient_event");
        e->GetArgumentList()->SetString(0, "connectStatusChangeEvent");
        CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
        d->SetDouble("sc_handler_id", handler);
        d->SetInt("new_status", status);
        d->SetInt("error", status == 0 ? 1797 : 0);
        e->GetArgumentList()->SetDictionary(1, d);
        SendToPage(e);
      }
      return;
    }
    const ui::PageFunctionRow* row = ui::find_page_function(page_name);
    // A name not in the table, or a function without a callback, has nothing to reply to; a
    // negative position means no callback.
    if (!row || row->callback_position < 0) return;
    // In the message the callback's place is taken by an integer id, which the reply must repeat.
    int id = args->GetInt(static_cast<size_t>(row->callback_position));
    if (page_name == "getAccountEmail") {  // held: the test answers it itself
      held_id = id;
      return;
    }
    CefRefPtr<CefProcessMessage> reply = Message("cvclient_callback");
    CefRefPtr<CefListValue> out = reply->GetArgumentList();
    out->SetInt(0, id);
    out->SetBool(1, false);
    if (page_name == "spawnNewServerConnectionHandler") {
      out->SetInt(2, 0);
      // Ids count up from 1 within a test, so the second connection attempt gets 2.
      out->SetInt(3, next_handler++);
    } else {
      for (size_t i = 0; i < args->GetSize(); ++i) {
        // Callback ids are not echoed. downloadFile(3000000000, 'p', 'n', once, each) therefore
        // answers with just the first three values.
        if (static_cast<int>(i) == row->callback_position || static_cast<int>(i) == row->persistent_position) continue;
        // Writing at the current size appends, so skipped positions leave no gaps in the reply.
        size_t at = out->GetSize();
        // The type is kept, so the page gets back the kind of value it sent; lists, dictionaries
        // and other kinds come back as null.
        if (args->GetType(i) == VTYPE_INT) out->SetInt(at, args->GetInt(i));
        else if (args->GetType(i) == VTYPE_DOUBLE) out->SetDouble(at, args->GetDouble(i));
        else if (args->GetType(i) == VTYPE_STRING) out->SetString(at, args->GetString(i));
        else if (args->GetType(i) == VTYPE_BOOL) out->SetBool(at, args->GetBool(i));
        else out->SetNull(at);
      }
    }
    SendToPage(reply);
  }

  // Waits for the page's result under `key`.
  std::string Result(const std::string& key) {
    // Returns at once when the key is already there, so a test that expects a second report under
    // the same key must erase the first.
    EXPECT_TRUE(RunUntil([&] { return results.count(key) > 0; })) << "no result " << key;
    // Looks before indexing, because operator[] would add an empty entry and later count() checks
    // would take it for a result.
    return results.count(key) ? results[key] : std::string("<none>");
  }
  // Searches from the newest call back and returns null when the function was never called.
  CefRefPtr<CefListValue> LastCall(const std::string& name) {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->first == name) return it->second;
    return nullptr;
  }

  CefRefPtr<CefFrame> frame_;
  std::vector<std::pair<std::string, CefRefPtr<CefListValue>>> calls;
  std::map<std::string, std::string> results;
  // The callback id of the getAccountEmail call left unanswered, or -1 while there is none.
  int held_id = -1;
  int next_handler = 1;
};

// ---- The parameter lists as the shared table writes them, read independently of the renderer.

std::vector<std::string> SplitTop(const std::string& s) {
  std::vector<std::string> out;
  // Commas inside angle brackets do not split: "int, Callback<int, string>" gives "int" and
  // "Callback<int, string>".
  int depth = 0;
  std::string cur;
  for (char c : s) {
    if (c == '<') depth++;
    if (c == '>') depth--;
    if (c == ',' && depth == 0) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    // Drops only blanks at the start of an item, so the one inside "const string&" stays.
    if (c == ' ' && cur.empty()) continue;
    cur += c;
  }
  // An empty list gives no items rather than a single empty one, which keeps the count at 0 for
  // functions without parameters.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The prefix length includes the '<', and the final '>' is cut off: "vector<uint32>" with 7 gives
// "uint32".
std::string Inner(const std::string& t, size_t prefix) { return t.substr(prefix, t.size() - prefix - 1); }

// Translates a table type into the wording of the error text, working inwards through nested
// types: "Callback<uint32, vector<string>>" becomes "Callback<unsigned int,
// std::vector<std::string>>".
std::string ExpectedText(const std::string& t) {
  static const std::map<std::string, std::string> fixed = {
      {"int", "int"},       {"uint32", "unsigned int"}, {"uint16", "unsigned short"}, {"int64", "__int64"},
      {"uint64", "unsigned __int64"}, {"double", "double"}, {"bool", "bool"}, {"float", "float"},
      {"string", "std::string"}, {"const string&", "const std::string&"}, {"PropertyMap", "PropertyMap"}};
  if (fixed.count(t)) return fixed.at(t);
  auto join = [](const std::string& inner) {
    std::string out;
    for (const std::string& p : SplitTop(inner)) out += (out.empty() ? "" : ", ") + ExpectedText(p);
    return out;
  };
  if (t.rfind("vector<", 0) == 0) return "std::vector<" + ExpectedText(Inner(t, 7)) + ">";
  if (t.rfind("Callback<", 0) == 0) return "Callback<" + join(Inner(t, 9)) + ">";
  if (t.rfind("PersistentCallback<", 0) == 0) return "PersistentCallback<" + join(Inner(t, 19)) + ">";
  // A type without a translation keeps its name behind a "?", so it stands out in the failed
  // comparison.
  return "?" + t;
}

// Gives script source for a value the parameter accepts. The search for "Callback<" also finds
// "PersistentCallback<", and the final "1" serves the numeric types.
std::string GoodValue(const std::string& t) {
  if (t == "string") return "'s'";
  if (t == "bool") return "true";
  if (t == "PropertyMap") return "({})";
  if (t.rfind("vector<", 0) == 0) return "[]";
  if (t.find("Callback<") != std::string::npos) return "function () {}";
  return "1";
}
// A value of the wrong kind and its script type name.
std::pair<std::string, std::string> WrongValue(const std::string& t) {
  // The number 1 is wrong for strings, booleans and functions; numbers, vectors and property maps
  // get a string instead.
  if (t == "string" || t == "bool" || t.find("Callback<") != std::string::npos) return {"1", "int"};
  return {"'s'", "string"};
}

// Builds one script with up to four bad calls for each table row: one argument short, one too
// many, the last wrong, and both first and last wrong. Expected texts are collected in the same
// order, so line i of the page's answer belongs to case i. A row without parameters gives one
// case, a row with one gives three.
TEST_F(RendererPageTest, EveryPageFunctionRefusesBadCallsWithItsText) {
  OpenIndex();
  // t adds exactly one line for each call, "no throw" if the call was accepted, so an accepted
  // call cannot shift the lines after it.
  std::string script = "var out = []; function t(f) { try { f(); out.push('no throw'); }"
                       " catch (e) { out.push(e.message); } }\n";
  std::vector<std::string> expected;
  for (const ui::PageFunctionRow& row : ui::kPageFunctions) {
    // The table writes the list in parentheses, which are removed before splitting.
    std::string list(row.parameters.substr(1, row.parameters.size() - 2));
    std::vector<std::string> params = SplitTop(list);
    ASSERT_EQ(static_cast<size_t>(row.parameter_count), params.size()) << row.name;
    auto call = [&](std::vector<std::string> values) {
      std::string joined;
      for (const std::string& v : values) joined += (joined.empty() ? "" : ", ") + v;
      script += "t(function () { cvclient_internal." + std::string(row.name) + "(" + joined + "); });\n";
    };
    std::vector<std::string> good;
    for (const std::string& p : params) good.push_back(GoodValue(p));
    size_t n = params.size();
    if (n > 0) {
      call(std::vector<std::string>(good.begin(), good.end() - 1));
      expected.push_back("Not enough arguments");
    }
    // The first n values are valid, so only the count can be at fault.
    std::vector<std::string> more = good;
    more.push_back("1");
    call(more);
    expected.push_back("Too many arguments");
    if (n == 0) continue;
    auto [wrong, wrong_name] = WrongValue(params[n - 1]);
    std::string text =
        "Argument " + std::to_string(n - 1) + " has wrong type " + wrong_name + ", expected " + ExpectedText(params[n - 1]);
    std::vector<std::string> last = good;
    last[n - 1] = wrong;
    call(last);
    expected.push_back(text);
    if (n >= 2) {
      std::vector<std::string> two = last;
      two[0] = WrongValue(params[0]).first;
      call(two);
      expected.push_back(text);  // the highest position is named
    }
  }
  script += "res('table', out.join('\\n'));";
  size_t calls_before = calls.size();
  Execute(script);
  std::string got = Result("table");
  std::vector<std::string> lines;
  std::stringstream in(got);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Fatal, because the loop below indexes lines by the size of expected.
  ASSERT_EQ(expected.size(), lines.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], lines[i]) << "case " << i;
  EXPECT_EQ(calls_before + 1, calls.size());  // only the result went out
}

TEST_F(RendererPageTest, AFrameOfThePageGetsNoObject) {
  OpenIndex();
  // The iframe loads on its own schedule, so the script looks again every 10 ms until the frame's
  // document has its title. Testing earlier could find the names undefined only because nothing
  // had loaded.
  Execute("(function check() { var w = document.getElementById('f').contentWindow;"
          " if (!w || !w.document || w.document.title !== 'frame') return setTimeout(check, 10);"
          " res('frame', typeof w.cvclient_internal + ' ' + typeof w.CVClient);"
          " res('main', typeof cvclient_internal + ' ' + typeof CVClient); })()");
  EXPECT_EQ("undefined undefined", Result("frame"));
  EXPECT_EQ("object object", Result("main"));
}

TEST_F(RendererPageTest, IdsGoInArgumentOrderAndPersistentCallbacksStay) {
  OpenIndex();
  // rep makes a function that reports its arguments as JSON under the given tag, so each of the
  // four callbacks can be followed separately.
  Execute("function rep(tag) { return function () { res(tag, JSON.stringify(Array.from(arguments))); }; }"
          "cvclient_internal.startInputRecording(rep('once'), rep('each'));"
          "cvclient_internal.downloadFile(3000000000, 'p', 'n', rep('dl_once'), rep('dl_each'));");
  // Both arguments of startInputRecording are callbacks, which Echo leaves out, so nothing remains
  // to be passed.
  EXPECT_EQ("[]", Result("once"));
  EXPECT_EQ("[3000000000,\"p\",\"n\"]", Result("dl_once"));
  CefRefPtr<CefListValue> rec = LastCall("startInputRecording"), dl = LastCall("downloadFile");
  ASSERT_TRUE(rec && dl);
  int first = rec->GetInt(0);
  // Ids come from one running count over both calls: the first call holds first and first + 1, the
  // second first + 2 and first + 3.
  EXPECT_EQ(first + 1, rec->GetInt(1));
  // 3000000000 is above 2147483647, the largest 32-bit signed integer, so it travels as a double.
  EXPECT_EQ(VTYPE_DOUBLE, dl->GetType(0));
  EXPECT_EQ(first + 2, dl->GetInt(3));
  EXPECT_EQ(first + 3, dl->GetInt(4));
  // The second function of each call was stored as persistent: it answers every report.
  std::string each = std::to_string(first + 1), dl_each = std::to_string(first + 3);
  Execute("cvclient_internal.call_method('persistent', '" + each + "', 'r1');");
  EXPECT_EQ("[\"r1\"]", Result("each"));
  // Without this the next Result would return the stored "r1" at once instead of waiting for the
  // second report.
  results.erase("each");
  Execute("cvclient_internal.call_method('persistent', '" + each + "', 'r2');"
          "cvclient_internal.call_method('persistent', '" + dl_each + "', 'd1');");
  EXPECT_EQ("[\"r2\"]", Result("each"));
  EXPECT_EQ("[\"d1\"]", Result("dl_each"));
  results.erase("each");
  // The removal goes first and the report after it, so 'r3' must find no function. The
  // getErrorMessage reply is sent last and marks the point by which 'r3' would have arrived.
  Execute("cvclient_internal.call_method('persistent_remove', '" + each + "', '');"
          "cvclient_internal.call_method('persistent', '" + each + "', 'r3');"
          "cvclient_internal.getErrorMessage(1, function () { res('after', 1); });");
  Result("after");  // messages keep their order: a late report would have come first
  EXPECT_EQ(0u, results.count("each"));
}

TEST_F(RendererPageTest, ANavigationReleasesTheContextAndLateMessagesCallNothing) {
  OpenIndex();
  // Leaves two functions behind in the page, an event listener and a callback whose reply is held
  // back. Both have to fall silent once the page is gone.
  Execute("cvclient_internal.on('ev', function () { res('late_event', 1); });"
          "cvclient_internal.getAccountEmail(function () { res('late_reply', 1); });"
          "res('armed', 1);");
  // 'armed' is sent after getAccountEmail, so held_id is set by the time it arrives.
  Result("armed");
  ASSERT_GE(held_id, 0);
  Execute("location.href = '/second.html';");
  // The new page's report also moves frame_ to the frame that made it, so what follows is sent to
  // the second page.
  EXPECT_EQ("ready", Result("second"));
  CefRefPtr<CefProcessMessage> reply = Message("cvclient_callback");
  reply->GetArgumentList()->SetInt(0, held_id);
  reply->GetArgumentList()->SetBool(1, true);
  SendToPage(reply);
  // The new page itself asks for the event that the old one listened to, and then for a reply that
  // closes the wait.
  Execute("cvclient_internal.call_method('event', 'ev', 'x');"
          "cvclient_internal.getErrorMessage(1, function () { res('after', 1); });");
  Result("after");
  EXPECT_EQ(0u, results.count("late_reply"));
  EXPECT_EQ(0u, results.count("late_event"));
}

TEST_F(RendererPageTest, CVClientPromisesEventsAndThePump) {
  OpenIndex();
  // Covers both ways a refusal reaches the caller: getErrorMessage takes a callback, so its
  // promise rejects, while setLogLevel has no reply and throws at the call. The refused connection
  // is started before the good one, which fixes their handler ids.
  Execute("CVClient.getErrorMessage(5).then(function (v) { res('promise', JSON.stringify(v)); });"
          "CVClient.getErrorMessage('x').catch(function (e) { res('refused', e.message); });"
          "try { CVClient.setLogLevel(true); } catch (e) { res('sync_refusal', e.message); }"
          "res('no_reply', String(CVClient.setLogLevel(1)));"
          "CVClient.connect('refused', {nickname: 'n'}).catch(function (e) { res('connect_refused', e.code); });"
          "CVClient.connect('ok').then(function (id) { res('connected', id); });"
          "CVClient.on('ev', function (p) { res('event', JSON.stringify(p)); });"
          "CVClient.call_method('event', 'ev', 'payload');");
  // The promise resolves with the list of reply values, here the single echoed argument.
  EXPECT_EQ("[5]", Result("promise"));
  EXPECT_EQ("Argument 0 has wrong type string, expected unsigned int", Result("refused"));
  EXPECT_EQ("Argument 0 has wrong type bool, expected unsigned int", Result("sync_refusal"));
  EXPECT_EQ("undefined", Result("no_reply"));
  EXPECT_EQ("1797", Result("connect_refused"));
  // The refused attempt took handler 1, so this one resolves with 2.
  EXPECT_EQ("2", Result("connected"));
  EXPECT_EQ("{\"value\":\"payload\"}", Result("event"));
  // The newest startConnection is the one for 'ok'; its address is in the dictionary at position
  // 1, where Echo looks for "refused".
  CefRefPtr<CefListValue> start = LastCall("startConnection");
  ASSERT_TRUE(start);
  EXPECT_EQ("ok", start->GetDictionary(1)->GetString("address").ToString());
  // The page pumps: a queued delivery reaches it without any call of its own.
  Execute("CVClient.on('ev2', function (p) { res('event2', p.value); });");
  Execute("cvclient_internal.call_method('event', 'ev2', 'queued');");
  EXPECT_EQ("queued", Result("event2"));
}

// A reloaded page is let go of: fifty reloads of a page with one listener grow the web process no
// more than fifty of the same page without it, plus a part of what the pages hold (a kept page
// would keep its two megabytes of data each time).
TEST_F(RendererPageTest, AReloadedPageWithAListenerIsNotKept) {
  // Opens a page, reloads it 50 times and returns by how many bytes the web process grew.
  const auto grown_over_reloads = [&](const std::string& page, const std::string& ready) {
    Execute("location.href = '/" + page + ".html';");
    EXPECT_TRUE(RunUntil([&] { return title() == ready; }));
    // Five reloads come before the first measurement, so growth from the first few loads is not
    // counted.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(ReloadUntilTitle(ready));
    const size_t before = WebProcessResidentBytes();
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(ReloadUntilTitle(ready));
    const size_t after = WebProcessResidentBytes();
    // If no web process were found, both readings would be 0 and the growth would wrongly look
    // perfect.
    EXPECT_GT(before, 0u);
    // The sizes are unsigned, so a process that shrank is reported as 0 instead of wrapping to a
    // huge number.
    return after > before ? after - before : 0;
  };
  OpenIndex();
  const size_t plain = grown_over_reloads("plain", "plain ready");
  const size_t listener = grown_over_reloads("listener", "listener ready");
  // Fifty kept pages would hold 100 MB more; when the engine collects what a page left is its own
  // choice, and on a busy machine the two runs differ by ten megabytes and more (seen: 11 MB), so
  // the bound is a quarter of what the kept pages would hold.
  const size_t kept_pages = 50 * (size_t{2} << 20);
  // Fifty pages of 2 MiB are 104857600 bytes, so the listener run may exceed the plain one by at
  // most 26214400.
  EXPECT_LE(listener, plain + kept_pages / 4) << "plain " << plain << " listener " << listener;
  std::printf("web process growth over 50 reloads: plain %zu bytes, one listener %zu bytes\n", plain, listener);
}

}  // namespace
