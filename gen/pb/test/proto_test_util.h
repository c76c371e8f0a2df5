// Small helpers shared by the schema tests: hex texts and golden-encoding checks.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

namespace pbtest {

// "0a 01 ff" or "0a01ff" -> bytes; spaces are ignored.
std::string from_hex(std::string_view hex);
std::string to_hex(std::string_view bytes);

// Serializes `message`, returning the lower-case hex text of its bytes.
std::string serialize_hex(const google::protobuf::Message& message);

// Parses `hex` into a fresh instance of `prototype`'s type; null when parsing fails.
std::unique_ptr<google::protobuf::Message> parse_hex(const google::protobuf::Message& prototype,
                                     std::string_view hex);

// Bytes that parse, a check of what was read, and the bytes written back.
struct Reread {
  const char* name;
  const google::protobuf::Message* prototype;
  const char* in_hex;
  std::function<void(const google::protobuf::Message&)> check;
  const char* out_hex;
};

// Wraps a check of one message type for a Reread row.
template <typename T>
std::function<void(const google::protobuf::Message&)> check(std::function<void(const T&)> f) {
  return [f](const google::protobuf::Message& m) { f(static_cast<const T&>(m)); };
}

}  // namespace pbtest
