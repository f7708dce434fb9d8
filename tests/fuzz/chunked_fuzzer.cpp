// The chunked-framing reader on hostile bodies.
//
// The input is a chunked body as it arrives. It is read the way the runtime reads it: framing
// bytes one at a time through http_parse_chunked, and after each announced size that many data
// bytes by the caller. The outcome (complete, malformed or waiting for more) and the data read
// must match a straightforward reading of the framing grammar this reader accepts:
//   chunk = 1*HEXDIG CRLF data CRLF, last = 1*"0" CRLF CRLF (no extensions, no trailers),
// with a size that does not fit a long being malformed.
#include <climits>
#include <string>

#include "base/pellar/pellar.h"
#include "fuzz/fuzz_support.h"

namespace {

enum Outcome { kWaiting = 0, kComplete = 1, kMalformed = -1 };

Outcome read_with_reader(const uint8_t* wire, size_t n, std::string* body) {
  int state = 0;
  long value = 0;
  size_t i = 0;
  while (i < n) {
    const int r = http_parse_chunked(&state, &value, static_cast<char>(wire[i++]));
    FUZZ_CHECK(r == 0 || r == 1);
    FUZZ_CHECK(state >= 0 && state <= 4);
    FUZZ_CHECK(value >= -1);
    if (r == 1) continue;
    if (value < 0) return kMalformed;
    if (value == 0) return kComplete;
    if (n - i < static_cast<size_t>(value)) return kWaiting;
    body->append(reinterpret_cast<const char*>(wire + i), static_cast<size_t>(value));
    i += static_cast<size_t>(value);
  }
  return kWaiting;
}

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Outcome read_with_grammar(const uint8_t* wire, size_t n, std::string* body) {
  size_t i = 0;
  auto expect = [&](uint8_t c) -> int {  // 1 matched, 0 out of input, -1 other byte
    if (i >= n) return 0;
    return wire[i++] == c ? 1 : -1;
  };
  for (;;) {
    if (i >= n) return kWaiting;
    if (hex_value(wire[i]) < 0) return kMalformed;
    unsigned __int128 size = 0;
    while (i < n && hex_value(wire[i]) >= 0) {
      size = size * 16 + static_cast<unsigned>(hex_value(wire[i++]));
      if (size > static_cast<unsigned __int128>(LONG_MAX)) return kMalformed;
    }
    for (uint8_t c : {'\r', '\n'}) {
      const int e = expect(c);
      if (e <= 0) return e == 0 ? kWaiting : kMalformed;
    }
    if (size == 0) {
      for (uint8_t c : {'\r', '\n'}) {
        const int e = expect(c);
        if (e <= 0) return e == 0 ? kWaiting : kMalformed;
      }
      return kComplete;
    }
    if (n - i < size) return kWaiting;
    body->append(reinterpret_cast<const char*>(wire + i), static_cast<size_t>(size));
    i += static_cast<size_t>(size);
    for (uint8_t c : {'\r', '\n'}) {
      const int e = expect(c);
      if (e <= 0) return e == 0 ? kWaiting : kMalformed;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string by_reader, by_grammar;
  const Outcome reader = read_with_reader(data, size, &by_reader);
  const Outcome grammar = read_with_grammar(data, size, &by_grammar);
  FUZZ_CHECK(reader == grammar);
  FUZZ_CHECK(by_reader == by_grammar);
  return 0;
}
