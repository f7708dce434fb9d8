// Small helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Heap = std::unique_ptr<T, FreeDeleter>;

// A property that must hold for every input. A failure aborts, which libFuzzer reports as a
// crash with the input that caused it.
[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}
#define FUZZ_CHECK(cond)                                  \
  do {                                                    \
    if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond); \
  } while (0)

// An exact-sized heap copy (no terminator), so that AddressSanitizer catches any read past the
// bytes a caller was given. Size 0 gives a one-byte allocation that must not be read.
inline Heap<char> exact_copy(const uint8_t* data, size_t size) {
  char* p = static_cast<char*>(std::malloc(size ? size : 1));
  if (!p) std::abort();
  if (size) std::memcpy(p, data, size);
  return Heap<char>(p);
}

// A heap copy with a terminating NUL right after the bytes; the text ends at the first NUL.
inline Heap<char> text_copy(const uint8_t* data, size_t size) {
  char* p = static_cast<char*>(std::malloc(size + 1));
  if (!p) std::abort();
  if (size) std::memcpy(p, data, size);
  p[size] = '\0';
  return Heap<char>(p);
}

}  // namespace fuzz
