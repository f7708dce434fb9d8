// The saved state of a paused context (the JSON inside the pause blob) read back from hostile
// text. A text that reads must write again, and what it writes must read and write to the very
// same text (the saved form is stable after one round); a text that does not read leaves no
// context and no memory behind.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/context/core_context.h"
#include "core/context/saved_state.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Ctx {
  core_ctx_t* p = nullptr;
  ~Ctx() {
    if (p) TerminateCoreContext(&p);
  }
};

std::string write(core_ctx_t* ctx) {
  char* text = nullptr;
  FUZZ_CHECK(serialize_core_ctx(ctx, &text) == 0);
  FUZZ_CHECK(text != nullptr);
  std::string out(text);
  std::free(text);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Heap<char> text = fuzz::text_copy(data, size);
  Ctx first;
  const int rc = deserialize_core_ctx(text.get(), &first.p);
  if (rc != 0) {
    FUZZ_CHECK(first.p == nullptr);
    return 0;
  }
  FUZZ_CHECK(first.p != nullptr);
  const std::string once = write(first.p);

  Ctx second;
  FUZZ_CHECK(deserialize_core_ctx(once.c_str(), &second.p) == 0);
  const std::string twice = write(second.p);
  FUZZ_CHECK(once == twice);
  return 0;
}
