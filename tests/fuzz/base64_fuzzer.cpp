// Base64 on hostile text, and the round trips callers rely on.
//
// The input is used twice. As text (exact-sized, not terminated) it goes through the strict
// decoder: whatever decodes must re-encode to a text that decodes to the same bytes and
// encodes to itself again (encode(decode(x)) is stable), and a text that is already in the
// encoder's form (no line breaks, whole groups, zero filler bits) comes back unchanged. As
// bytes it is encoded, and the text, also broken into lines with CRLF or LF, decodes back to
// the bytes.
#include <cstring>
#include <string>

#include "base/pellar/pellar.h"
#include "fuzz/fuzz_support.h"

namespace {

// Decodes; false when the decoder refuses the text.
bool decode(const std::string& text, std::string* out) {
  fuzz::Heap<char> copy = fuzz::exact_copy(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  size_t n = 0;
  fuzz::Heap<unsigned char> bytes(base64_decode(&n, copy.get(), static_cast<long>(text.size())));
  if (!bytes) return false;
  FUZZ_CHECK(n <= text.size() / 4 * 3);
  FUZZ_CHECK(bytes.get()[n] == 0);  // the spare zero byte
  out->assign(reinterpret_cast<const char*>(bytes.get()), n);
  return true;
}

std::string encode(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  size_t n = 0;
  fuzz::Heap<char> text(base64_encode(&n, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  FUZZ_CHECK(text != nullptr);
  FUZZ_CHECK(n == (bytes.size() + 2) / 3 * 4);
  FUZZ_CHECK(std::strlen(text.get()) == n);
  return std::string(text.get(), n);
}

std::string wrapped(const std::string& text, size_t width, const char* eol) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += width) {
    out += text.substr(i, width);
    out += eol;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string decoded;
  if (decode(input, &decoded) && !decoded.empty()) {
    const std::string again = encode(decoded);
    std::string round;
    FUZZ_CHECK(decode(again, &round) && round == decoded);
    FUZZ_CHECK(encode(round) == again);
    const bool encoder_form = size % 4 == 0 && input.find_first_of("\r\n") == std::string::npos;
    if (encoder_form && again != input) {
      // Only filler bits in the last group may differ from what the encoder writes.
      FUZZ_CHECK(again.compare(0, size - 4, input, 0, size - 4) == 0);
    }
  }

  if (!input.empty()) {
    const std::string text = encode(input);
    std::string round;
    FUZZ_CHECK(decode(text, &round) && round == input);
    FUZZ_CHECK(decode(wrapped(text, 76, "\r\n"), &round) && round == input);
    FUZZ_CHECK(decode(wrapped(text, 64, "\n"), &round) && round == input);
  }
  return 0;
}
