// Session records read from hostile JSON: the gateway's "session_ticket" text, the saved session
// object and the user-info form.
//
// The first byte chooses the reader; the rest is the text. A ticket that reads writes back
// (when it has a token list) to a text that reads to the same ticket; a saved session that
// reads writes back to an object that reads and writes to the same text.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/context/session_records.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Ticket {
  core_session_ticket_t t = {};
  ~Ticket() { core_session_ticket_clear(&t); }
};

struct Session {
  core_session_t* s = nullptr;
  ~Session() { destroy_session(&s); }
};

struct Json {
  json_object* o = nullptr;
  explicit Json(json_object* obj = nullptr) : o(obj) {}
  ~Json() {
    if (o) json_object_put(o);
  }
  std::string text() const {
    return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  }
};

std::string or_empty(const char* s) { return s ? std::string(s) : std::string("<null>"); }

bool same_ticket(const core_session_ticket_t& a, const core_session_ticket_t& b) {
  if (or_empty(a.hashf) != or_empty(b.hashf) || or_empty(a.ssnid) != or_empty(b.ssnid) ||
      or_empty(a.rnnc) != or_empty(b.rnnc)) {
    return false;
  }
  size_t i = 0;
  for (; a.ssntoken && a.ssntoken[i]; ++i) {
    if (!b.ssntoken || !b.ssntoken[i]) return false;
    if (or_empty(a.ssntoken[i]->gw_name) != or_empty(b.ssntoken[i]->gw_name) ||
        or_empty(a.ssntoken[i]->token) != or_empty(b.ssntoken[i]->token)) {
      return false;
    }
  }
  return !b.ssntoken || !b.ssntoken[i];
}

void ticket(const char* text) {
  Ticket first;
  if (deserializeSessionTicket(text, &first.t) != 0) return;
  FUZZ_CHECK(first.t.hashf && *first.t.hashf && first.t.ssnid && *first.t.ssnid);
  Json out;
  const int rc = serialize_session_ticket(&first.t, &out.o);
  if (!first.t.ssntoken) {
    FUZZ_CHECK(rc != 0);
    return;
  }
  FUZZ_CHECK(rc == 0);
  Ticket second;
  FUZZ_CHECK(deserializeSessionTicket(out.text().c_str(), &second.t) == 0);
  FUZZ_CHECK(same_ticket(first.t, second.t));
}

void session(const char* text) {
  Json doc(json_tokener_parse(text));
  Session first;
  if (deserializeCoreSession(nullptr, doc.o, &first.s) != 0) return;
  FUZZ_CHECK(first.s && first.s->zavrid_info && *first.s->zavrid_info);
  Json out;
  // A session whose ticket has no token list cannot be written.
  if (serializeCoreSession(first.s, &out.o) != 0) {
    FUZZ_CHECK(!first.s->ticket.ssntoken);
    return;
  }
  Session second;
  FUZZ_CHECK(deserializeCoreSession(nullptr, out.o, &second.s) == 0);
  Json again;
  FUZZ_CHECK(serializeCoreSession(second.s, &again.o) == 0);
  FUZZ_CHECK(out.text() == again.text());
}

void user_info(const char* text) {
  Json doc(json_tokener_parse(text));
  Session first;
  const int rc = deserializeUserInfo(doc.o, &first.s);
  if (rc != 0) return;
  Json out;
  FUZZ_CHECK(serializeUserInfo(first.s, &out.o) == 0);
  Session second;
  FUZZ_CHECK(deserializeUserInfo(out.o, &second.s) == 0);
  FUZZ_CHECK(std::strcmp(first.s->zavrid_info, second.s->zavrid_info) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::Heap<char> text = fuzz::text_copy(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      ticket(text.get());
      break;
    case 1:
      session(text.get());
      break;
    default:
      user_info(text.get());
      break;
  }
  return 0;
}
