#include "cv_api_binding_renderer.h"

#include <glib.h>

#include <algorithm>
#include <variant>
#include <vector>

#include "cef/cef_url.h"
#include "page_checkers.h"
#include "v8_converter.h"

namespace cv_renderer {
namespace {

constexpr char kPrefix[] = "CVClient.";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

int browserIdOf(CefRefPtr<CefV8Context> context) {
  CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
  return browser ? browser->GetIdentifier() : -1;
}

// The first few drops of a kind, then one in a thousand: a flood cannot flood the log.
bool worthLogging(uint64_t count) { return count <= 10 || count % 1000 == 0; }

// What a value list takes in memory, near enough for a budget: each element and dictionary entry,
// and the bytes of texts, keys and binaries. Nesting is walked without recursion.
size_t heldBytesOf(const CefListValue& list) {
  size_t bytes = 0;
  std::vector<const cef_internal::Element*> work;
  for (const auto& e : list.elements()) work.push_back(&e);
  while (!work.empty()) {
    const cef_internal::Element* e = work.back();
    work.pop_back();
    bytes += sizeof(cef_internal::Element);
    if (const auto* text = std::get_if<std::string>(e)) {
      bytes += text->capacity();
    } else if (const auto* binary = std::get_if<CefRefPtr<CefBinaryValue>>(e)) {
      if (*binary) bytes += (*binary)->GetSize();
    } else if (const auto* nested = std::get_if<CefRefPtr<CefListValue>>(e)) {
      if (*nested)
        for (const auto& inner : (*nested)->elements()) work.push_back(&inner);
    } else if (const auto* dictionary = std::get_if<CefRefPtr<CefDictionaryValue>>(e)) {
      if (*dictionary)
        for (const auto& entry : (*dictionary)->elements()) {
          bytes += sizeof(cef_internal::DictionaryEntry) - sizeof(cef_internal::Element) + entry.key_size;
          work.push_back(&entry.value);
        }
    }
  }
  return bytes;
}

}  // namespace

CVApiBindingRenderer::CVApiBindingRenderer(std::string home_origin) {
  CefURLParts parts;
  if (CefParseURL(home_origin, parts)) {
    home_scheme_ = lower(parts.scheme.ToString());
    home_host_ = lower(parts.host.ToString());
    home_port_ = parts.port.ToString();
  }
  registerFunctions();
}

namespace page_checkers {
namespace {
// The table is written in the shared page API's short type names.
using namespace com::corvelant::client::ui;
template <class Registrar>
void registerAll(Registrar&& reg) {
#define CV_PAGE_FUNCTION(family, name, params) reg(#name, make<CV_PAGE_API_UNPAREN params>());
  CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
#undef CV_PAGE_FUNCTION
}
}  // namespace
}  // namespace page_checkers

void CVApiBindingRenderer::registerFunctions() {
  page_checkers::registerAll([this](const char* name, std::unique_ptr<TypeCheckBindingBase> checker) {
    registerBinding(name, std::move(checker));
  });
}

CVApiBindingRenderer::~CVApiBindingRenderer() = default;

void CVApiBindingRenderer::registerBinding(const std::string& name, std::unique_ptr<TypeCheckBindingBase> checker) {
  checkers[name] = std::move(checker);
}

bool CVApiBindingRenderer::isHomeFrame(CefRefPtr<CefFrame> frame) const {
  if (!frame || !frame->IsMain() || home_scheme_.empty() || home_host_.empty()) return false;
  CefURLParts parts;
  if (!CefParseURL(frame->GetURL(), parts)) return false;
  return lower(parts.scheme.ToString()) == home_scheme_ && lower(parts.host.ToString()) == home_host_ &&
         parts.port.ToString() == home_port_;
}

void CVApiBindingRenderer::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefV8Context> context) {
  // Other frames and origins (an embedded page, a document navigated elsewhere) get no object.
  if (!browser || !context || !isHomeFrame(frame)) return;
  if (!context->Enter()) return;
  CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
  if (object) {
    for (const auto& [name, checker] : checkers)
      object->SetValue(name, CefV8Value::CreateFunction(kPrefix + name, this), V8_PROPERTY_ATTRIBUTE_READONLY);
    object->SetValue("on", CefV8Value::CreateFunction("CVClient.on", this), V8_PROPERTY_ATTRIBUTE_READONLY);
    object->SetValue("pump_messages", CefV8Value::CreateFunction("cv_pump_messages", this),
                     V8_PROPERTY_ATTRIBUTE_READONLY);
    object->SetValue("message_pump_paused", CefV8Value::CreateFunction("cv_pump_messages_paused", this),
                     V8_PROPERTY_ATTRIBUTE_READONLY);
    context->GetGlobal()->SetValue("cvclient_internal", object, V8_PROPERTY_ATTRIBUTE_READONLY);
  }
  context->Exit();
  homeContexts[browser->GetIdentifier()] = context;
}

bool CVApiBindingRenderer::Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                                   CefRefPtr<CefV8Value>& retval, CefString& exception) {
  std::string n = name.ToString();
  if (n == "CVClient.on") {
    addListener(arguments, exception);
    return true;
  }
  if (n.compare(0, kPrefixLength, kPrefix) == 0) {
    pageCall(n, n.substr(kPrefixLength), arguments, exception);
    return true;
  }
  if (n == "cv_pump_messages_paused") {
    paused = true;
    return false;
  }
  if (n == "cv_pump_messages") {
    pumping = true;
    retval = CefV8Value::CreateBool(!pendingReplies.empty() || !pendingDeliveries.empty());
    runQueue();
    return true;
  }
  return false;
}

void CVApiBindingRenderer::addListener(const CefV8ValueList& arguments, CefString& exception) {
  if (arguments.size() != 2) {
    exception = "Incorrect number of arguments, expected 2";
    return;
  }
  if (!arguments[0]->IsString() || !arguments[1]->IsFunction()) {
    exception = "Invalid argument, expected string, function";
    return;
  }
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  const ListenerKey key{arguments[0]->GetStringValue().ToString(), browserIdOf(context)};
  listeners.emplace(key, ScriptFunctionRef{context, arguments[1]});
  auto held = heldEvents.find(key);
  if (held == heldEvents.end()) return;
  std::deque<HeldEvent> events = std::move(held->second);
  heldEvents.erase(held);
  for (auto& event : events) {
    heldBytes[key.second] -= event.bytes;
    deliver(context, arguments[1], event.values, /*immediate=*/false, Kind::kEvent);
  }
  if (!pumping) runQueue();
}

size_t CVApiBindingRenderer::heldEventCount() const {
  size_t count = 0;
  for (const auto& [key, events] : heldEvents) count += events.size();
  return count;
}

size_t CVApiBindingRenderer::heldByteCount(int browser_id) const {
  auto found = heldBytes.find(browser_id);
  return found == heldBytes.end() ? 0 : found->second;
}

bool CVApiBindingRenderer::dropOldestHeld(int browser_id) {
  auto oldest = heldEvents.end();
  for (auto it = heldEvents.begin(); it != heldEvents.end(); ++it)
    if (it->first.second == browser_id && !it->second.empty() &&
        (oldest == heldEvents.end() || it->second.front().order < oldest->second.front().order))
      oldest = it;
  if (oldest == heldEvents.end()) return false;
  heldBytes[browser_id] -= oldest->second.front().bytes;
  oldest->second.pop_front();
  if (oldest->second.empty()) heldEvents.erase(oldest);
  return true;
}

void CVApiBindingRenderer::holdEvent(const ListenerKey& key, CefRefPtr<CefListValue> values) {
  const size_t bytes = heldBytesOf(*values);
  if (bytes > kMaxHeldEventBytes) {
    if (worthLogging(++droppedHeld))
      g_warning("page event %s dropped: %zu bytes are more than one held event may take (%llu dropped so far)",
                key.first.c_str(), bytes, static_cast<unsigned long long>(droppedHeld));
    return;
  }
  auto found = heldEvents.find(key);
  if (found == heldEvents.end()) {
    size_t names = 0;
    for (const auto& [held_key, events] : heldEvents) names += held_key.second == key.second ? 1 : 0;
    if (names >= kMaxHeldNames) {
      if (worthLogging(++droppedHeld))
        g_warning("page event %s dropped: events of %zu names wait for their first listener (%llu dropped so far)",
                  key.first.c_str(), names, static_cast<unsigned long long>(droppedHeld));
      return;
    }
    found = heldEvents.emplace(key, std::deque<HeldEvent>()).first;
  }
  auto home = homeContexts.find(key.second);
  found->second.push_back(
      HeldEvent{std::move(values), bytes, ++heldOrder, home == homeContexts.end() ? nullptr : home->second});
  size_t& total = heldBytes[key.second];
  total += bytes;
  if (found->second.size() > kMaxHeldPerName) {
    total -= found->second.front().bytes;
    found->second.pop_front();
    if (worthLogging(++droppedHeld))
      g_warning("page event %s: the oldest held event dropped, %zu wait for the first listener (%llu dropped so far)",
                key.first.c_str(), kMaxHeldPerName, static_cast<unsigned long long>(droppedHeld));
  }
  // `found` may go here: the oldest of the browser's events may be of this name.
  bool over = false;
  while (heldBytes[key.second] > kMaxHeldBytes && dropOldestHeld(key.second)) {
    over = true;
    ++droppedHeld;
  }
  if (over && worthLogging(droppedHeld))
    g_warning("page event %s: the oldest held events dropped, held events may take %zu bytes (%llu dropped so far)",
              key.first.c_str(), kMaxHeldBytes, static_cast<unsigned long long>(droppedHeld));
}

void CVApiBindingRenderer::pageCall(const std::string& full_name, const std::string& page_name,
                                    const CefV8ValueList& arguments, CefString& exception) {
  auto it = checkers.find(page_name);
  if (it == checkers.end()) {
    exception = "Unknown function " + page_name;
    return;
  }
  const TypeCheckBindingBase& checker = *it->second;
  std::string refusal = checker.check(arguments);
  if (!refusal.empty()) {
    exception = refusal;
    return;
  }
  CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
  CefRefPtr<CefFrame> frame = context ? context->GetFrame() : nullptr;
  if (!frame) {
    exception = "The page is not connected";
    return;
  }
  int browser_id = browserIdOf(context);

  // Ids are handed out in argument order but only taken once the call is sure to go out, so a
  // refused call keeps nothing and leaves the counter as it was.
  std::vector<bool> persistent = checker.persistentCallbackMask();
  CefV8ValueList copy = arguments;
  std::vector<std::pair<size_t, uint32_t>> ids;
  uint32_t id = nextCallbackId;
  for (size_t i = 0; i < copy.size(); ++i) {
    if (!copy[i]->IsFunction()) continue;
    ids.emplace_back(i, id);
    copy[i] = CefV8Value::CreateUInt(id);
    ++id;  // wraps after 4294967295
  }
  // The ids are reserved before the conversion: a getter of an argument's object runs page script,
  // which may make a page call of its own in the middle of this one.
  const uint32_t reserved_from = nextCallbackId;
  nextCallbackId = id;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(full_name);
  V8Converter::WidePositions wide{checker.wideNumberMask(), checker.wideListMask()};
  if (std::optional<V8Converter::Refused> refused = V8Converter::argumentsToList(copy, message->GetArgumentList(), wide)) {
    if (nextCallbackId == id) nextCallbackId = reserved_from;  // nothing else took ids meanwhile
    exception = "Argument " + std::to_string(refused->position) +
                (refused->reason == V8Converter::Refusal::kTooDeep ? " is nested too deeply" : " is too large");
    return;
  }
  // That script may also have released the calling context (a navigation): then nothing goes out.
  if (!context->IsValid()) return;
  for (const auto& [position, callback_id] : ids) {
    auto& store = position < persistent.size() && persistent[position] ? persistentCallbacks : callbacks;
    store.emplace(CallbackKey{callback_id, browser_id}, ScriptFunctionRef{context, arguments[position]});
  }
  frame->SendProcessMessage(PID_BROWSER, message);
}

bool CVApiBindingRenderer::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, CefProcessId,
                                                    CefRefPtr<CefProcessMessage> message) {
  if (!browser || !message) return false;
  int browser_id = browser->GetIdentifier();
  std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  auto key = [&] { return CallbackKey{static_cast<uint32_t>(args->GetInt(0)), browser_id}; };
  auto erase_first = [&](std::multimap<CallbackKey, ScriptFunctionRef>& store) {
    auto it = store.find(key());
    if (it != store.end()) store.erase(it);
  };
  if (name == "cvclient_callback") {
    reply(callbacks, key(), args, /*keep=*/false);
    if (pumping) runQueue(/*replies_only=*/true);
  } else if (name == "cvclient_callback_remove") {
    erase_first(callbacks);
  } else if (name == "cvclient_persistent_callback") {
    reply(persistentCallbacks, key(), args, /*keep=*/true);
    if (pumping) runQueue(/*replies_only=*/true);
  } else if (name == "cvclient_persistent_callback_remove") {
    erase_first(persistentCallbacks);
  } else if (name == "cvclient_event") {
    ListenerKey event{args->GetString(0).ToString(), browser_id};
    // A listener may register more listeners while it runs: those wait for the next event.
    std::vector<ScriptFunctionRef> targets;
    for (auto [it, end] = listeners.equal_range(event); it != end; ++it) targets.push_back(it->second);
    // The message's values, read by every listener's delivery and changed by none: one list for
    // them all, not a copy each.
    CefRefPtr<CefListValue> values = args;
    values->Remove(0);
    if (targets.empty()) holdEvent(event, values);
    for (const ScriptFunctionRef& target : targets)
      deliver(target.context, target.function, values, /*immediate=*/false, Kind::kEvent);
  } else {
    return false;
  }
  if (!pumping) runQueue();
  return true;
}

void CVApiBindingRenderer::reply(std::multimap<CallbackKey, ScriptFunctionRef>& store, CallbackKey key,
                                 CefRefPtr<CefListValue> args, bool keep) {
  auto it = store.find(key);
  if (it == store.end()) return;
  ScriptFunctionRef target = it->second;
  // Taken out before the script runs: the delivery may itself reply, release or call again.
  if (!keep) store.erase(it);
  // The message's values are this reply's alone: taken as they came, not copied value by value
  // (an answer may be a whole server's clients).
  bool immediate = args->GetBool(1);
  args->Remove(0);
  args->Remove(0);
  deliver(target.context, target.function, args, immediate, Kind::kReply);
}

void CVApiBindingRenderer::deliver(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function,
                                   CefRefPtr<CefListValue> arguments, bool immediate, Kind kind) {
  if (!context || !context->IsValid()) return;
  if (immediate) {
    if (!context->Enter()) return;
    runDelivery(function, arguments);
    context->Exit();
    return;
  }
  if (kind == Kind::kEvent && pendingEvents >= kMaxPendingEvents) {
    // A page that stopped pumping, or cannot keep up: the queue must not grow without end.
    shed(browserIdOf(context));
    return;
  }
  queue({context, function, arguments, kind});
}

void CVApiBindingRenderer::shed(int browser_id) {
  if (worthLogging(++droppedPending))
    g_warning("page event shed: %zu events wait for the page's pump (%llu shed so far)", pendingEvents,
              static_cast<unsigned long long>(droppedPending));
  bool& queued = shedNoticeQueued[browser_id];
  if (queued) return;
  std::vector<ScriptFunctionRef> targets;
  for (auto [it, end] = listeners.equal_range(ListenerKey{kShedEventName, browser_id}); it != end; ++it)
    targets.push_back(it->second);
  for (const ScriptFunctionRef& target : targets) {
    if (!target.context->IsValid()) continue;
    queued = true;
    queue({target.context, target.function, CefListValue::Create(), Kind::kShedNotice});
  }
}

void CVApiBindingRenderer::queue(PendingDelivery record) {
  const int browser_id = browserIdOf(record.context);
  if (record.kind == Kind::kEvent) ++pendingEvents;
  const bool reply = record.kind == Kind::kReply;
  (reply ? pendingReplies : pendingDeliveries).push_back(std::move(record));
  // A reply that comes once the page pumps runs before its message is done: nothing to announce.
  if (!paused || (reply && pumping)) return;
  announce(browser_id);
}

void CVApiBindingRenderer::announce(int browser_id) {
  std::vector<ScriptFunctionRef> restart;
  for (auto [it, end] = listeners.equal_range(ListenerKey{"message_pump_restart", browser_id}); it != end; ++it)
    restart.push_back(it->second);
  for (const ScriptFunctionRef& listener : restart) {
    if (!listener.context->IsValid() || !listener.context->Enter()) continue;
    runDelivery(listener.function, nullptr);
    listener.context->Exit();
  }
}

void CVApiBindingRenderer::runDelivery(CefRefPtr<CefV8Value> function, CefRefPtr<CefListValue> arguments) {
  CefV8ValueList values;
  V8Converter::listToArguments(arguments, values);
  function->ExecuteFunction(nullptr, values);
}

void CVApiBindingRenderer::runQueue(bool replies_only) {
  // A reply's run from inside a delivery of a running queue is left to that queue, which takes
  // the replies lane first at each record.
  if (replies_only && runningQueue) return;
  const bool outer = !runningQueue;
  runningQueue = true;
  CefRefPtr<CefV8Context> current = CefV8Context::GetEnteredContext();
  if (current && !current->Enter()) current = nullptr;
  // Each record leaves the queue before it runs: a delivery that pumps again runs the rest once.
  while (!pendingReplies.empty() || (!replies_only && !pendingDeliveries.empty())) {
    auto& lane = pendingReplies.empty() ? pendingDeliveries : pendingReplies;
    PendingDelivery record = std::move(lane.front());
    lane.pop_front();
    if (record.kind == Kind::kEvent) --pendingEvents;
    // From here on a shed event is told again: what the page reads now covers those before.
    if (record.kind == Kind::kShedNotice) shedNoticeQueued.erase(browserIdOf(record.context));
    if (!record.context->IsValid()) continue;
    if (!current || !current->IsSame(record.context)) {
      if (current) current->Exit();
      current = record.context->Enter() ? record.context : nullptr;
      if (!current) continue;
    }
    runDelivery(record.function, record.arguments);
  }
  if (current) current->Exit();
  if (outer) runningQueue = false;
}

void CVApiBindingRenderer::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                                             CefRefPtr<CefV8Context> context) {
  if (!context) return;
  auto drop = [&](auto& store) {
    for (auto it = store.begin(); it != store.end();)
      it = it->second.context->IsSame(context) ? store.erase(it) : std::next(it);
  };
  drop(callbacks);
  drop(persistentCallbacks);
  drop(listeners);
  for (auto* lane : {&pendingReplies, &pendingDeliveries}) {
    for (auto it = lane->begin(); it != lane->end();) {
      if (!it->context->IsSame(context)) {
        ++it;
        continue;
      }
      if (it->kind == Kind::kEvent) --pendingEvents;
      if (it->kind == Kind::kShedNotice) shedNoticeQueued.erase(browserIdOf(it->context));
      it = lane->erase(it);
    }
  }
  // The events held for this page go with it.
  for (auto it = heldEvents.begin(); it != heldEvents.end();) {
    auto& events = it->second;
    for (auto e = events.begin(); e != events.end();) {
      if (e->context && e->context->IsSame(context)) {
        heldBytes[it->first.second] -= e->bytes;
        e = events.erase(e);
      } else {
        ++e;
      }
    }
    it = events.empty() ? heldEvents.erase(it) : std::next(it);
  }
  const int browser_id = browser ? browser->GetIdentifier() : browserIdOf(context);
  auto home = homeContexts.find(browser_id);
  if (home != homeContexts.end() && home->second->IsSame(context)) homeContexts.erase(home);
}

}  // namespace cv_renderer
