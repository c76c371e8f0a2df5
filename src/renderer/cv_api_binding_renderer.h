// CVApiBindingRenderer: the page API inside the web process. It puts the read-only object
// "cvclient_internal" into each script context of the home page, checks each page call against
// its parameter list, keeps the script functions passed as callbacks, forwards the call to the
// browser process, and hands replies and events back to the page, at once or through a queue the
// page pumps. One object serves every context and browser of the process.
//
// Threads: everything runs on the web process's main thread. Script it runs (deliveries, pump
// restart listeners) may call back into Execute, including "pump_messages".
//
// Delivery queue: until the page's first "pump_messages" (pumping false), every handled message
// runs the queue before it returns; afterwards only "pump_messages" runs it. A delivery not run
// at once calls the page's "message_pump_restart" listeners of its browser (paused is always
// true). Replies keep a lane of their own, run ahead of the events: once the page pumps, a reply
// (one-shot or persistent) runs while its message is handled, with any replies before it, and
// never waits behind the events the page has not pumped yet (a flood of them would hold every
// page call's answer for a pump or more); a pump runs the replies first. Replies keep their
// order among themselves, events among themselves. Each record leaves the queue before it runs,
// so a pump from inside a delivery runs each record once; records of a released context are
// dropped. Replies are never dropped: each takes a callback the page stored, so the page's own calls bound them. Events are: the queue holds at
// most kMaxPendingEvents of them, and an event beyond it is shed (counted and logged). The first
// event shed for a browser queues one "eventsShedEvent" (no arguments) for that browser's
// listeners of the name, past the bound; until it runs, further sheds queue no other. The page
// reads again what its events would have told it.
//
// Events with no listener of their name are held (bounded, see heldEvents) and handed to the
// first listener that registers for the name, in the order they came, as queued deliveries: while
// the page does not pump, they run before its "on" returns. An event is held for the browser's
// current home context (or for the next one, when none is open) and dropped with that context: a
// reloaded page never gets the events that came for the page before it.
#ifndef CV_RENDERER_CV_API_BINDING_RENDERER_H
#define CV_RENDERER_CV_API_BINDING_RENDERER_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

#include "cef/cef_app.h"
#include "cef/cef_v8.h"
#include "page_api/binding_bases.h"
#include "type_check.h"

namespace cv_renderer {

class CVApiBindingRenderer;
using CVApiBindingRendererBase =
    com::corvelant::client::ui::CVApiBindingBase<CVApiBindingRenderer, CVApiBindingRenderer, CVApiBindingRenderer,
                                                 CVApiBindingRenderer, CVApiBindingRenderer, CVApiBindingRenderer,
                                                 CVApiBindingRenderer, CVApiBindingRenderer, CVApiBindingRenderer,
                                                 CVApiBindingRenderer, CVApiBindingRenderer, CVApiBindingRenderer>;

// The page functions' declarations come from the shared base, none overridden: the renderer only
// needs their parameter lists, which registerFunctions turns into checkers.
class CVApiBindingRenderer : public CVApiBindingRendererBase, public CefV8Handler {
 public:
  static constexpr size_t kMaxPendingEvents = 20000;
  static constexpr size_t kMaxHeldPerName = 512;
  static constexpr size_t kMaxHeldNames = 64;
  // What the held events of one browser may take together (the oldest go first), and one held
  // event at most (a larger one is not held). Sizes as heldBytesOf counts them.
  static constexpr size_t kMaxHeldBytes = 4u << 20;
  static constexpr size_t kMaxHeldEventBytes = 1u << 20;
  static constexpr char kShedEventName[] = "eventsShedEvent";

  // `home_origin` ("scheme://host[:port]"): only main-frame contexts whose document is on it get
  // the object.
  explicit CVApiBindingRenderer(std::string home_origin);
  ~CVApiBindingRenderer() override;

  // Registers the checkers of all page functions (done by the constructor).
  void registerFunctions();
  // Registers the checker of page name `name`, replacing an earlier one.
  void registerBinding(const std::string& name, std::unique_ptr<TypeCheckBindingBase> checker);

  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context);
  // True when the message was one of the five replies/events.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message);

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) override;

  // Whether a context of `frame` gets the object.
  bool isHomeFrame(CefRefPtr<CefFrame> frame) const;

  // For tests: the sizes of the stores and the next id.
  size_t callbackCount() const { return callbacks.size(); }
  size_t persistentCallbackCount() const { return persistentCallbacks.size(); }
  size_t listenerCount() const { return listeners.size(); }
  size_t pendingCount() const { return pendingReplies.size() + pendingDeliveries.size(); }
  size_t heldEventCount() const;
  // The bytes the held events of `browser_id` take, as the budget counts them.
  size_t heldByteCount(int browser_id) const;
  uint64_t droppedCount() const { return droppedHeld + droppedPending; }
  uint64_t shedCount() const { return droppedPending; }
  uint32_t nextId() const { return nextCallbackId; }
  void setNextIdForTesting(uint32_t id) { nextCallbackId = id; }

  size_t bindingCount() const { return checkers.size(); }

 private:
  using CallbackKey = std::pair<uint32_t, int>;         // callback id, browser id
  using ListenerKey = std::pair<std::string, int>;      // event name, browser id
  struct ScriptFunctionRef {
    CefRefPtr<CefV8Context> context;
    CefRefPtr<CefV8Value> function;
  };
  enum class Kind { kReply, kEvent, kShedNotice };
  struct PendingDelivery {
    CefRefPtr<CefV8Context> context;
    CefRefPtr<CefV8Value> function;
    CefRefPtr<CefListValue> arguments;
    Kind kind = Kind::kEvent;
  };
  struct HeldEvent {
    CefRefPtr<CefListValue> values;
    size_t bytes = 0;
    uint64_t order = 0;               // across the names of its browser
    CefRefPtr<CefV8Context> context;  // the home context it is kept for; null: the next one
  };

  void pageCall(const std::string& full_name, const std::string& page_name, const CefV8ValueList& arguments,
                CefString& exception);
  void addListener(const CefV8ValueList& arguments, CefString& exception);
  void deliver(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function, CefRefPtr<CefListValue> arguments,
               bool immediate, Kind kind);
  void queue(PendingDelivery record);
  // Calls the page's "message_pump_restart" listeners of the browser.
  void announce(int browser_id);
  void shed(int browser_id);
  // Drops the oldest held event of the browser; false when it holds none.
  bool dropOldestHeld(int browser_id);
  static void runDelivery(CefRefPtr<CefV8Value> function, CefRefPtr<CefListValue> arguments);
  // Runs the queued replies, then (unless `replies_only`) the events and notices.
  void runQueue(bool replies_only = false);
  void holdEvent(const ListenerKey& key, CefRefPtr<CefListValue> values);
  void reply(std::multimap<CallbackKey, ScriptFunctionRef>& store, CallbackKey key, CefRefPtr<CefListValue> args,
             bool keep);

  std::multimap<CallbackKey, ScriptFunctionRef> callbacks;
  std::multimap<CallbackKey, ScriptFunctionRef> persistentCallbacks;
  std::multimap<ListenerKey, ScriptFunctionRef> listeners;
  uint32_t nextCallbackId = 0;
  std::unordered_map<std::string, std::unique_ptr<TypeCheckBindingBase>> checkers;
  bool pumping = false;
  bool paused = true;
  std::deque<PendingDelivery> pendingReplies;     // of kind kReply
  std::deque<PendingDelivery> pendingDeliveries;  // events and shed notices
  bool runningQueue = false;
  size_t pendingEvents = 0;  // the records of kind kEvent, at most kMaxPendingEvents
  std::map<int, bool> shedNoticeQueued;  // by browser id
  // Events that came before any listener of their name: kept for its first listener (the page
  // registers its listeners view by view), at most kMaxHeldPerName per name, kMaxHeldNames
  // names and kMaxHeldBytes per browser; the oldest go first.
  std::map<ListenerKey, std::deque<HeldEvent>> heldEvents;
  std::map<int, size_t> heldBytes;                        // by browser id
  uint64_t heldOrder = 0;
  std::map<int, CefRefPtr<CefV8Context>> homeContexts;    // by browser id: the open home context
  uint64_t droppedHeld = 0, droppedPending = 0;
  std::string home_scheme_, home_host_, home_port_;

  IMPLEMENT_REFCOUNTING(CVApiBindingRenderer);
};

}  // namespace cv_renderer

#endif  // CV_RENDERER_CV_API_BINDING_RENDERER_H
