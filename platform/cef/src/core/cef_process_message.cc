/*
 * Builds process messages, each a name with an argument list; a new empty list stands in when the
 * caller gives none.
 */
#include "cef/cef_process_message.h"

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new CefProcessMessage(name, CefListValue::Create());
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
  return new CefProcessMessage(name_, args_->Copy());
}

CefRefPtr<CefProcessMessage> cef_internal::MakeProcessMessage(const CefString& name, CefRefPtr<CefListValue> args) {
  return new CefProcessMessage(name, args ? args : CefListValue::Create());
}
