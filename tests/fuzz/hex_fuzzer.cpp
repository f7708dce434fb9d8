// Hexadecimal text on hostile input, and the round trips callers rely on.
//
// As text (exact-sized, not terminated) the input goes through hex_to_ascii, which must stay
// within the text and fill a terminated buffer of len / 2 bytes; a text of hex digit pairs
// comes back from hexify lower-cased (encode(decode(x)) stable). As bytes the input is
// hexified, and that text, also with blanks between the pairs, converts back to the bytes.
#include <cctype>
#include <cstring>
#include <string>

#include "base/pellar/pellar.h"
#include "fuzz/fuzz_support.h"

namespace {

// Converts; the buffer holds len / 2 bytes and a terminator.
fuzz::Heap<unsigned char> convert(const std::string& text) {
  fuzz::Heap<char> copy = fuzz::exact_copy(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  fuzz::Heap<unsigned char> out(hex_to_ascii(copy.get(), text.size()));
  if (text.empty()) {
    FUZZ_CHECK(out == nullptr);
  } else {
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(out.get()[text.size() / 2] == 0);
  }
  return out;
}

std::string hex_of(const std::string& bytes) {
  fuzz::Heap<char> text(hexify(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  FUZZ_CHECK(text != nullptr && std::strlen(text.get()) == 2 * bytes.size());
  return std::string(text.get());
}

bool all_hex_digits(const std::string& s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  fuzz::Heap<unsigned char> bytes = convert(input);
  if (size >= 2 && size % 2 == 0 && all_hex_digits(input)) {
    const std::string back = hex_of(std::string(reinterpret_cast<const char*>(bytes.get()), size / 2));
    std::string lowered = input;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(back == lowered);
  }

  if (size > 0) {
    const std::string text = hex_of(input);
    fuzz::Heap<unsigned char> round = convert(text);
    FUZZ_CHECK(std::memcmp(round.get(), data, size) == 0);

    std::string spaced;
    for (size_t i = 0; i < text.size(); i += 2) {
      if (i) spaced += ' ';
      spaced += text.substr(i, 2);
    }
    round = convert(spaced);
    FUZZ_CHECK(std::memcmp(round.get(), data, size) == 0);
    for (size_t i = size; i < spaced.size() / 2; ++i) FUZZ_CHECK(round.get()[i] == 0);
  }
  return 0;
}
