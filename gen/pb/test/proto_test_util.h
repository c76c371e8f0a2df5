// Small helpers shared by the schema tests: hex texts and golden-encoding checks.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace google::protobuf {
class Message;
}

namespace pbtest {

// "0a 01 ff" or "0a01ff" -> bytes; spaces are ignored.
std::string from_hex(std::string_view hex);
std::string to_hex(std::string_view bytes);

// Serializes `message`, returning the lower-case hex text of its bytes.
std::string serialize_hex(const google::protobuf::Message& message);

// Parses `hex` into a fresh instance of `prototype`'s type; null when parsing fails.
std::unique_ptr<google::protobuf::Message> parse_hex(const google::protobuf::Message& prototype,
                                     std::string_view hex);

}  // namespace pbtest
