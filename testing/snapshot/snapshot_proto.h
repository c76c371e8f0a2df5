// Protobuf records in the durable doubles' JSON snapshots: a message as base64 of its bytes, and
// back (throws when the text is not such a record).
#pragma once

#include <google/protobuf/message_lite.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

#include "snapshot/snapshot_text.h"

namespace cvtest::snapshot {

inline std::string kept_bytes(const google::protobuf::MessageLite& message) {
  return to_base64(message.SerializeAsString());
}

template <class T>
T kept_message(const nlohmann::json& text) {
  T message;
  auto bytes = from_base64(text.get<std::string>());
  if (!bytes || !message.ParseFromString(*bytes)) throw std::runtime_error("a kept record does not read");
  return message;
}

}  // namespace cvtest::snapshot
