// A named message with a list of values, sent between the browser process and a page's
// renderer (WebKit's web process) through CefFrame::SendProcessMessage.
//
// Sending copies the message: the sender's object stays valid and unchanged, so one message can
// be sent to several frames. The receiver gets its own message object.
#ifndef CV_PLATFORM_CEF_PROCESS_MESSAGE_H
#define CV_PLATFORM_CEF_PROCESS_MESSAGE_H

#include "cef/cef_base.h"
#include "cef/cef_string.h"
#include "cef/cef_values.h"

typedef enum {
  PID_BROWSER = 0,
  PID_RENDERER = 1,
} cef_process_id_t;
using CefProcessId = cef_process_id_t;

class CefProcessMessage;
namespace cef_internal {
// A received message around its decoded argument list.
CefRefPtr<CefProcessMessage> MakeProcessMessage(const CefString& name, CefRefPtr<CefListValue> args);
}  // namespace cef_internal

class CefProcessMessage : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  bool IsValid() const { return true; }
  bool IsReadOnly() const { return false; }
  // Deep copy: name and argument list.
  CefRefPtr<CefProcessMessage> Copy() const;
  CefString GetName() const { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() const { return args_; }

 private:
  friend CefRefPtr<CefProcessMessage> cef_internal::MakeProcessMessage(const CefString&, CefRefPtr<CefListValue>);
  CefProcessMessage(const CefString& name, CefRefPtr<CefListValue> args) : name_(name), args_(args) {}
  CefString name_;
  CefRefPtr<CefListValue> args_;
  IMPLEMENT_REFCOUNTING(CefProcessMessage);
};

// The C spelling some callers use.
inline CefRefPtr<CefProcessMessage> cef_process_message_create(const CefString& name) {
  return CefProcessMessage::Create(name);
}

#endif  // CV_PLATFORM_CEF_PROCESS_MESSAGE_H
