// Feeds arbitrary bytes to the response parser, split at a point the input chooses, then ends
// the stream, then reads the Keep-Alive parameters of a complete response. Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corvehttp/http_response_parser.h"

namespace http = com::corvelant::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = data[0] % size;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  using Kind = http::ResponseParser::RequestKind;
  for (Kind kind : {Kind::ordinary, Kind::head, Kind::connect}) {
    http::Response response;
    http::ResponseParser parser(response, kind, 1 << 16);
    http::IOResult r = parser.feed(bytes, split < length ? split : length);
    if (r.ok() && split < length) r = parser.feed(bytes + split, length - split);
    if (r.ok() && !parser.message_complete()) r = parser.feed(nullptr, 0);
    if (r.ok() && parser.message_complete()) {
      uint32_t timeout = 0, max = 0;
      http::read_keep_alive_parameters(response, timeout, max);
    }
  }
  return 0;
}
