/*
 * Converts between hex text and raw bytes, and builds the protobuf helpers on that pair:
 * serialize_hex passes a message's bytes through to_hex, and parse_hex feeds from_hex's bytes to a
 * new message. Malformed hex throws, while bytes that protobuf rejects give null.
 */
#include "proto_test_util.h"

#include <google/protobuf/message.h>

#include <memory>
#include <stdexcept>

namespace pbtest {

namespace {
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument(std::string("not a hex digit: ") + c);
}
}  // namespace

// Spaces go before pairing, so the parity check counts digits alone: "0a 01" leaves four digits
// and gives the bytes 10 and 1.
std::string from_hex(std::string_view hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits.push_back(c);
  }
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd number of hex digits");
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<char>(nibble(digits[i]) * 16 + nibble(digits[i + 1])));
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps b >> 4 within 0 to 15; a signed char of 0xff would index before the
  // table.
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string serialize_hex(const google::protobuf::Message& message) {
  std::string bytes;
  if (!message.SerializeToString(&bytes)) return "<serialize failed>";
  return to_hex(bytes);
}

std::unique_ptr<google::protobuf::Message> parse_hex(const google::protobuf::Message& prototype,
                                     std::string_view hex) {
  std::unique_ptr<google::protobuf::Message> message(prototype.New());
  if (!message->ParseFromString(from_hex(hex))) return nullptr;
  return message;
}

}  // namespace pbtest
