// The saved state of a paused context (the JSON inside the pause blob) read back from hostile
// text. A text that reads must write again, and what it writes must read and write to the very
// same text (the saved form is stable after one round); a text that does not read leaves no
// context and no memory behind. A session ticket without a token list reads but is refused by
// the ticket writer; such a state fails to write with that error and nothing else.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/context/core_context.h"
#include "core/context/context_errors.h"
#include "core/context/saved_state.h"
#include "core/context/session_records.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Ctx {
  core_ctx_t* p = nullptr;
  ~Ctx() {
    if (p) TerminateCoreContext(&p);
  }
};

bool without_tokens(const core_session_t* session) { return session && !session->ticket.ssntoken; }

// The written text; false when the state cannot be written. The only state that reads but does
// not write is one whose session ticket has no token list (which the ticket writer refuses).
bool write(core_ctx_t* ctx, std::string* out) {
  char* text = nullptr;
  const int rc = serialize_core_ctx(ctx, &text);
  if (rc != 0) {
    FUZZ_CHECK(text == nullptr && rc == CTX_ERR_NO_TOKEN_LIST);
    FUZZ_CHECK(without_tokens(ctx->primary_session) ||
               (ctx->core_state == CORE_CTX_STATE_SECONDARY && without_tokens(ctx->secondary_session)));
    return false;
  }
  FUZZ_CHECK(text != nullptr);
  out->assign(text);
  std::free(text);
  return true;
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
  std::string once;
  if (!write(first.p, &once)) return 0;

  Ctx second;
  FUZZ_CHECK(deserialize_core_ctx(once.c_str(), &second.p) == 0);
  std::string twice;
  FUZZ_CHECK(write(second.p, &twice));
  if (once != twice && std::getenv("FUZZ_VERBOSE")) {
    std::fprintf(stderr, "first written:\n%s\nsecond written:\n%s\n", once.c_str(), twice.c_str());
  }
  FUZZ_CHECK(once == twice);
  return 0;
}
