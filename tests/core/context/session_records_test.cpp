// Session tickets, saved sessions and the saved state of a whole context.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/saved_state.h"
#include "core/context/session_records.h"
#include "support/test_context.h"
#include "tunnels/tunnels.h"

namespace {

// Owns one json-c reference and drops it when the scope ends, so a test that stops at a failed
// ASSERT still releases its tree. Writers fill the pointer directly through &out.o. Do not copy an
// object of this type: both copies would put the same reference.
struct Json {
  json_object* o = nullptr;
  explicit Json(json_object* obj = nullptr) : o(obj) {}
  ~Json() {
    if (o) json_object_put(o);
  }
  // Plain and unescaped output has no padding and keeps "/" as it is, which lets the tests compare
  // whole texts against literals. json-c keeps ownership of the returned characters, so they are
  // copied into the std::string before the tree can go away.
  std::string text() const {
    return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  }
};

// Walks the object in json-c's insertion order, so comparing the result with a vector checks the
// order of the keys as well as their presence. The argument must be a JSON object.
std::vector<std::string> keys_of(json_object* o) {
  std::vector<std::string> keys;
  json_object_object_foreach(o, k, v) {
    (void)v;
    keys.emplace_back(k);
  }
  return keys;
}

// The zero initialisation gives the destructor defined pointers to clear even when the reader
// refuses the text before it has filled a field.
struct Ticket {
  core_session_ticket_t t = {};
  ~Ticket() { core_session_ticket_clear(&t); }
};

// The destructor takes the address of the pointer and also runs when s is still null, as after a
// read that was refused.
struct Session {
  core_session_t* s = nullptr;
  ~Session() { destroy_session(&s); }
};

TEST(SessionTicket, ReadAndWriteBack) {
  Ticket ticket;
  // Four entries go in and two come out. The second has no token and the third no gw_name, so A
  // and C close up into slots 0 and 1, and slot 2 holds the null that ends the list.
  const char* text =
      R"({"hashf":"SHA-256","ssnid":"S1","rnnc":"N1","ssntoken":[{"gw_name":"A","token":"ta"},)"
      R"({"gw_name":"B"},{"token":"orphan"},{"gw_name":"C","token":"tc"}]})";
  ASSERT_EQ(deserializeSessionTicket(text, &ticket.t), 0);
  EXPECT_STREQ(ticket.t.hashf, "SHA-256");
  EXPECT_STREQ(ticket.t.ssnid, "S1");
  EXPECT_STREQ(ticket.t.rnnc, "N1");
  ASSERT_NE(ticket.t.ssntoken, nullptr);
  ASSERT_NE(ticket.t.ssntoken[0], nullptr);
  EXPECT_STREQ(ticket.t.ssntoken[0]->gw_name, "A");
  ASSERT_NE(ticket.t.ssntoken[1], nullptr);
  EXPECT_STREQ(ticket.t.ssntoken[1]->gw_name, "C");  // entries lacking a field are skipped
  EXPECT_EQ(ticket.t.ssntoken[2], nullptr);
  // The lookup uses a lower-case "c" for the gateway stored as "C", so names are matched without
  // regard to case.
  EXPECT_STREQ(core_session_ticket_token_for(&ticket.t, "c"), "tc");

  Json out;
  ASSERT_EQ(serialize_session_ticket(&ticket.t, &out.o), 0);
  // The writer keeps the key order of the input, and the two incomplete entries are gone for good
  // because it only sees the list that was read.
  EXPECT_EQ(out.text(),
            R"({"hashf":"SHA-256","ssnid":"S1","rnnc":"N1","ssntoken":[{"gw_name":"A","token":"ta"},)"
            R"({"gw_name":"C","token":"tc"}]})");

  // Feeding the writer's own text back shows that the reader accepts what the writer produces.
  Ticket again;
  ASSERT_EQ(deserializeSessionTicket(out.text().c_str(), &again.t), 0);
  EXPECT_STREQ(again.t.ssntoken[1]->token, "tc");
}

TEST(SessionTicket, Errors) {
  // A missing field and an empty one have different codes: no hashf gives 156 and no ssnid 157,
  // but an empty value in either gives 26. The last row also lacks rnnc, so that field is optional
  // on read. A token list that is an object instead of an array gives 159.
  struct Case {
    const char* text;
    int rc;
  } cases[] = {
      {nullptr, 155},
      {"", 155},
      {"not json", 136},
      {R"({"ssnid":"S"})", 156},
      {R"({"hashf":"H"})", 157},
      {R"({"hashf":"","ssnid":"S"})", 26},
      {R"({"hashf":"H","ssnid":""})", 26},
      {R"({"hashf":"H","ssnid":"S","ssntoken":{"gw_name":"A","token":"t"}})", 159},
      {R"({"hashf":"H","ssnid":"S"})", 0},  // no token list: allowed on read
  };
  for (const Case& c : cases) {
    Ticket ticket;
    EXPECT_EQ(deserializeSessionTicket(c.text, &ticket.t), c.rc) << (c.text ? c.text : "NULL");
  }
  // The text lacks both required fields, yet the result is 56 and not 156 or 157, so the missing
  // output pointer is reported before the fields are looked at.
  EXPECT_EQ(deserializeSessionTicket("{}", nullptr), 56);

  Ticket no_tokens;
  ASSERT_EQ(deserializeSessionTicket(R"({"hashf":"H","ssnid":"S"})", &no_tokens.t), 0);
  json_object* out = nullptr;
  EXPECT_EQ(serialize_session_ticket(&no_tokens.t, &out), 148);  // such a session cannot be saved
  EXPECT_EQ(serialize_session_ticket(nullptr, &out), 147);
}

// Builds a session with a value in each part that RoundTrip reads back: key, ticket, tunnels,
// non-tunnel rules and both credential stores. The caller owns the result and should put it in a
// Session. Values changed here must be changed in RoundTrip too.
core_session_t* filled_session() {
  core_session_t* s = core_session_new();
  s->zavrid_info = core_strdup("protected-key-info");
  s->zavrid_ver = 6;
  s->system_wide_proxy = 1;
  deserializeSessionTicket(R"({"hashf":"H","ssnid":"S","ssntoken":[{"gw_name":"G","token":"T"}]})", &s->ticket);
  // One document fills the services, the access servers and the local proxy in a single call.
  // Ports are given as strings. "intranet" names its own local port 9001, while "webmail" names
  // none and so ends up on the proxy port 8181.
  deserialize_tunnel_config(R"({"proxy_port": "8181", "tunnel_access": [
      {"access_name": "gw-a", "access_hnip_port": [{"access_hnip": "gw.example.test", "access_port": "443"}],
       "tunnel_list": [
         {"service_name": "intranet", "masked_hnip": "10.0.0.5", "masked_port": "8443", "service_type": "portf",
          "portf_port": "9001", "portf_localhost_only": "false"},
         {"service_name": "webmail", "masked_hnip": "mail.example.test", "masked_port": "443"}]}]})",
                            &tunnels_of(s)->services, &tunnels_of(s)->access_servers, &tunnels_of(s)->local_proxy);
  tunnels_of(s)->non_tunnel.default_access = 0;
  // Two zeroed slots hold one pattern and the null that ends the list.
  tunnels_of(s)->non_tunnel.deny_list = static_cast<char**>(std::calloc(2, sizeof(char*)));
  tunnels_of(s)->non_tunnel.deny_list[0] = core_strdup("*.blocked.test");
  tunnels_of(s)->non_tunnel.log_interval = 60;
  initCredentialStore(&tunnels_of(s)->cred_store);
  // Two entries make the order visible: after the round trip the first must be at the head and the
  // second at the tail.
  core_cred_store_append(tunnels_of(s)->cred_store, "web.test:443", "u1", "p1");
  core_cred_store_append(tunnels_of(s)->cred_store, "web2.test:80", "u2", "p2");
  initKerberosCredsStore(&tunnels_of(s)->kb_cred_store);
  krb_creds_t* creds = nullptr;
  createCredsStruct(&creds);
  // The buffers take a pointer and an explicit length, here the five letters of "REALM" without
  // the terminating null.
  kesp_buffer_append(&creds->realm, reinterpret_cast<const unsigned char*>("REALM"), 5);
  kesp_buffer_append(&creds->user_name, reinterpret_cast<const unsigned char*>("kuser"), 5);
  kesp_buffer_append(&creds->password, reinterpret_cast<const unsigned char*>("kpass"), 5);
  krb_spn_entry_t* spn = nullptr;
  // The entry returned here belongs to creds, so it is filled in place and not appended
  // separately. RoundTrip finds it as entries[0] with an entry_count of 1.
  core_krb_next_spn_entry(creds, &spn);
  kesp_buffer_append(&spn->spn, reinterpret_cast<const unsigned char*>("HTTP/web"), 8);
  // The zero in the middle and the values above 0x7f are deliberate test material. Handled as a C
  // string the ticket would shrink to two bytes, while RoundTrip expects all five.
  const unsigned char ticket_bytes[] = {0x30, 0x82, 0x00, 0xff, 0x01};
  kesp_buffer_append(&spn->ticket.ticket, ticket_bytes, sizeof(ticket_bytes));
  // The text is copied into the field itself, which needs room for 15 characters and the
  // terminating null.
  std::strcpy(spn->ticket.expiry, "20991231235959Z");
  spn->ticket.enc_type = 18;
  spn->ticket.seq_num = 7;
  core_krb_store_append(tunnels_of(s)->kb_cred_store, creds);
  return s;
}

// Writes a filled session, reads the tree into a second session and checks it field by field, then
// writes that one again. A change to the stored form has to be made in both the writer and the
// reader for this to pass.
TEST(SessionJson, RoundTrip) {
  Session original;
  original.s = filled_session();
  Json out;
  ASSERT_EQ(serializeCoreSession(original.s, &out.o), 0);
  // The order is part of what is checked, and zavrid_ver comes last, apart from zavrid_info at the
  // front.
  const std::vector<std::string> expected_keys = {"zavrid_info",    "system_wide_proxy", "tunnel_config",
                                                  "non_tunnel_config", "session_ticket", "cred_store",
                                                  "kb_cred_store",  "zavrid_ver"};
  EXPECT_EQ(keys_of(out.o), expected_keys);

  Session back;
  // The reader takes the parsed tree, not text, and creates the session itself: back.s is null
  // until this call succeeds. No context is passed as the first argument.
  ASSERT_EQ(deserializeCoreSession(nullptr, out.o, &back.s), 0);
  EXPECT_STREQ(back.s->zavrid_info, "protected-key-info");
  EXPECT_EQ(back.s->zavrid_ver, 6);
  EXPECT_EQ(back.s->system_wide_proxy, 1);
  EXPECT_STREQ(back.s->ticket.ssnid, "S");
  EXPECT_EQ(tunnels_of(back.s)->local_proxy.port, 8181);
  // Bit 0 is set although the tunnel text in filled_session gives nothing for the proxy except its
  // port.
  EXPECT_EQ(tunnels_of(back.s)->local_proxy.flags & 1, 1);
  ASSERT_NE(tunnels_of(back.s)->services, nullptr);
  // The slots are asserted one after the other because the checks below dereference them, and slot
  // 2 must be the null that ends the list.
  ASSERT_NE(tunnels_of(back.s)->services[0], nullptr);
  ASSERT_NE(tunnels_of(back.s)->services[1], nullptr);
  EXPECT_EQ(tunnels_of(back.s)->services[2], nullptr);
  EXPECT_STREQ(tunnels_of(back.s)->services[0]->service_name, "intranet");
  EXPECT_EQ(tunnels_of(back.s)->services[0]->port_type, CORE_SERVICE_PORT_FORWARD);
  EXPECT_EQ(tunnels_of(back.s)->services[0]->local_port, 9001);
  // "portf_localhost_only" was the string "false", which has to clear the flag and not count as
  // set merely because the text is non-empty.
  EXPECT_EQ(tunnels_of(back.s)->services[0]->flags & CORE_SERVICE_LOCAL_ONLY, 0);
  EXPECT_STREQ(tunnels_of(back.s)->services[1]->target_host, "mail.example.test");
  // "webmail" came without a local port, so it carries the proxy port 8181 and not 443, which is
  // its port on the target side.
  EXPECT_EQ(tunnels_of(back.s)->services[1]->local_port, 8181);
  ASSERT_NE(tunnels_of(back.s)->access_servers, nullptr);
  EXPECT_STREQ(tunnels_of(back.s)->access_servers[0]->name, "gw-a");
  EXPECT_STREQ(tunnels_of(back.s)->access_servers[0]->endpoints[0]->host, "gw.example.test");
  EXPECT_EQ(tunnels_of(back.s)->non_tunnel.default_access, 0);
  ASSERT_NE(tunnels_of(back.s)->non_tunnel.deny_list, nullptr);
  EXPECT_STREQ(tunnels_of(back.s)->non_tunnel.deny_list[0], "*.blocked.test");
  EXPECT_EQ(tunnels_of(back.s)->non_tunnel.log_interval, 60);
  ASSERT_EQ(tunnels_of(back.s)->cred_store->count, 2);
  EXPECT_STREQ(tunnels_of(back.s)->cred_store->head->hnip, "web.test:443");
  EXPECT_STREQ(tunnels_of(back.s)->cred_store->tail->password, "p2");
  ASSERT_EQ(tunnels_of(back.s)->kb_cred_store->count, 1);
  const krb_creds_t* creds = tunnels_of(back.s)->kb_cred_store->head;
  ASSERT_EQ(creds->entry_count, 1);
  const krb_spn_entry_t* spn = creds->entries[0];
  // The length is asserted first so that indexing the data below stays in bounds. The value 0x82
  // at index 1 would come back changed if the bytes passed through a text conversion.
  ASSERT_EQ(spn->ticket.ticket->length, 5u);
  EXPECT_EQ(spn->ticket.ticket->data[1], 0x82);
  EXPECT_STREQ(spn->ticket.expiry, "20991231235959Z");
  EXPECT_EQ(spn->ticket.enc_type, 18);
  EXPECT_EQ(spn->ticket.seq_num, 7);

  // The written form of the read session equals the first.
  Json again;
  // Comparing whole texts also covers written fields that the checks above do not name one by one.
  ASSERT_EQ(serializeCoreSession(back.s, &again.o), 0);
  EXPECT_EQ(again.text(), out.text());
}

TEST(SessionJson, ReaderRules) {
  // A missing ticket gives 170 and a missing key 172, while an empty key gives 161. A ticket
  // without hashf gives 156, the same code that the ticket reader returns on its own. The string
  // "nope" in place of a configuration gives 177 for the tunnel part and 133 for the non-tunnel
  // part.
  struct Case {
    const char* text;
    int rc;
  } cases[] = {
      {R"({"zavrid_info":"k"})", 170},
      {R"({"session_ticket":{"hashf":"H","ssnid":"S"}})", 172},
      {R"({"session_ticket":{"hashf":"H","ssnid":"S"},"zavrid_info":""})", 161},
      {R"({"session_ticket":{"ssnid":"S"},"zavrid_info":"k"})", 156},
      {R"({"session_ticket":{"hashf":"H","ssnid":"S"},"zavrid_info":"k","tunnel_config":"nope"})", 177},
      {R"({"session_ticket":{"hashf":"H","ssnid":"S"},"zavrid_info":"k","non_tunnel_config":"nope"})", 133},
  };
  for (const Case& c : cases) {
    Json doc(json_tokener_parse(c.text));
    // A new session for each row keeps one refused read from influencing the next.
    Session s;
    EXPECT_EQ(deserializeCoreSession(nullptr, doc.o, &s.s), c.rc) << c.text;
  }

  // Optional parts: proxy flag clamping, credential entries lacking a field.
  Json doc(json_tokener_parse(
      R"({"session_ticket":"{\"hashf\":\"H\",\"ssnid\":\"S\"}","zavrid_info":"k","system_wide_proxy":5,)"
      R"("cred_store":[{"hnip":"a","userName":"u"},{"hnip":"b","userName":"v","password":"w"}]})"));
  Session s;
  // The ticket in this document is a string holding escaped JSON, where the rows above use an
  // object. The reader accepts both forms.
  ASSERT_EQ(deserializeCoreSession(nullptr, doc.o, &s.s), 0);
  // The input was 5, and any value above 1 would lose its meaning as a flag, so it is brought down
  // to 1. The input of -1 further down becomes 0.
  EXPECT_EQ(s.s->system_wide_proxy, 1);
  // The document has no zavrid_ver, which reads as 0 and is no error.
  EXPECT_EQ(s.s->zavrid_ver, 0);
  // Entry "a" has no password and is dropped without failing the read, so "b" becomes the head of
  // the list.
  ASSERT_EQ(tunnels_of(s.s)->cred_store->count, 1);
  EXPECT_STREQ(tunnels_of(s.s)->cred_store->head->hnip, "b");
  Json negative(json_tokener_parse(
      R"({"session_ticket":{"hashf":"H","ssnid":"S"},"zavrid_info":"k","system_wide_proxy":-1})"));
  Session s2;
  ASSERT_EQ(deserializeCoreSession(nullptr, negative.o, &s2.s), 0);
  EXPECT_EQ(s2.s->system_wide_proxy, 0);

  json_object* out = nullptr;
  EXPECT_EQ(serializeCoreSession(nullptr, &out), 192);
  // A new session has no key yet. That gives 190, distinct from the 192 for no session at all.
  Session empty_key;
  empty_key.s = core_session_new();
  EXPECT_EQ(serializeCoreSession(empty_key.s, &out), 190);
}

// The user-info form carries the key and nothing else. Its reader therefore accepts a document
// without a ticket, which the full session reader refuses with 170, but a missing key gives 172 in
// both.
TEST(SessionJson, UserInfo) {
  Session s;
  s.s = core_session_new();
  s.s->zavrid_info = core_strdup("user-key");
  Json out;
  ASSERT_EQ(serializeUserInfo(s.s, &out.o), 0);
  EXPECT_EQ(out.text(), R"({"zavrid_info":"user-key"})");
  Session back;
  ASSERT_EQ(deserializeUserInfo(out.o, &back.s), 0);
  EXPECT_STREQ(back.s->zavrid_info, "user-key");
  Json missing(json_tokener_parse("{}"));
  Session none;
  EXPECT_EQ(deserializeUserInfo(missing.o, &none.s), 172);
}

// ---- the whole saved state ------------------------------------------------------------------

core_ctx_ptr filled_context(int state) {
  core_ctx_ptr ctx = make_test_context(nullptr, state);
  // The guard is declared after ctx, so on return it is destroyed first and unlocks the context
  // while the object is still alive.
  core_ctx_lock_t guard(ctx.get());
  ctx->ssl_settings = static_cast<core_ssl_settings_t*>(std::calloc(1, sizeof(core_ssl_settings_t)));
  ctx->ssl_settings->client_cert = core_strdup("UEtDUzEy");
  ctx->ssl_settings->client_cert_password = core_strdup("pw");
  ctx->ssl_settings->enabled = 1;
  ctx->zavrid_cipher_spec = core_strdup("AES/256/CBC/PKCS7Padding");
  ctx->zavrid_cipher_salt = core_strdup("zsalt");
  ctx->dfp_time_interval = 300;
  ctx->is_ad_user = 1;
  ctx->is_secure_storage = 1;
  ctx->response_json = core_strdup(R"({"status_code":100,"chlng":[]})");
  // This text does not parse, unlike the response text above. The pair lets KeyOrderAndRoundTrip
  // see both ways in which the writer treats stored JSON: embedded as an object, or written as
  // null.
  ctx->update_challenges = core_strdup("not json");
  ctx->sec_chnl_flag = 1;
  ctx->secure_proxy_port = 1;
  ctx->user_data_encryption_key_index = static_cast<int*>(std::calloc(3, sizeof(int)));
  ctx->user_data_encryption_key_index[0] = 3;
  // A zero in the middle of this list and a -1 at the end of the next one are ordinary values.
  // Neither may be taken as an end mark, which is why both lists have a separate count.
  ctx->user_data_encryption_key_index[1] = 0;
  ctx->user_data_encryption_key_index[2] = 7;
  ctx->user_data_encryption_key_count = 3;
  ctx->user_data_decryption_key_index = static_cast<int*>(std::calloc(2, sizeof(int)));
  ctx->user_data_decryption_key_index[0] = 3;
  ctx->user_data_decryption_key_index[1] = -1;
  ctx->user_data_decryption_key_count = 2;
  ctx->uri = core_strdup("/createUserSession.htm");
  ctx->init_chlng = core_strdup(R"({"chlng":[{"chlng_name":"USERID"}]})");
  // Three slots for two entries leave a null at the end, and this list has no separate count.
  ctx->chlng_cipher_specs = static_cast<core_chlng_cipher_spec_t**>(std::calloc(3, sizeof(void*)));
  for (int i = 0; i < 2; ++i) {
    auto* e = static_cast<core_chlng_cipher_spec_t*>(std::calloc(1, sizeof(core_chlng_cipher_spec_t)));
    e->chlng_idx = core_strdup(i == 0 ? "1" : "2");
    e->cipher_salt = core_strdup("salt");
    e->cipher_spec = static_cast<char**>(std::calloc(3, sizeof(char*)));
    e->cipher_spec[0] = core_strdup("AES/256/CFB/NoPadding");
    // Only the first entry gets a second specification, so the written lists must have lengths 2
    // and 1. Their length follows from the null after the last string.
    if (i == 0) e->cipher_spec[1] = core_strdup("AES/128/CBC/PKCS7Padding");
    ctx->chlng_cipher_specs[i] = e;
  }
  ctx->saved_dns_servers = static_cast<char**>(std::calloc(3, sizeof(char*)));
  ctx->saved_dns_servers[0] = core_strdup("192.0.2.53");
  ctx->saved_dns_servers[1] = core_strdup("2001:db8::53");
  return ctx;
}

// Frees the text that serialize_core_ctx allocates for its caller, also when a test ends early at
// a failed ASSERT.
struct Text {
  char* p = nullptr;
  ~Text() { std::free(p); }
};

// The context is written, read into a new one, compared, and written a second time. The secondary
// state is used because both the primary and the secondary session are then stored in full.
TEST(SavedState, KeyOrderAndRoundTrip) {
  core_ctx_ptr ctx = filled_context(CORE_CTX_STATE_SECONDARY);
  Text text;
  ASSERT_EQ(serialize_core_ctx(ctx.get(), &text.p), 0);
  Json doc(json_tokener_parse(text.p));
  ASSERT_NE(doc.o, nullptr);
  // The spellings mix hyphens, underscores and capitals, as in "auth-HNIP" and "primary_user_Id".
  // They are compared exactly, since the reader finds its values under these names.
  const std::vector<std::string> expected_keys = {
      "sdk_version",      "auth-server-name",  "auth-HNIP",        "auth-port",
      "device_id",        "SSL_P12_CERT",      "SSL_P12_CERT_PASS", "default-cipher-spec",
      "default-cipher-salt", "zavrid_cipher_spec", "zavrid_cipher_salt", "app_uuid",
      "app_id",           "chlng_cipher_spec", "dfp_time_interval", "user_id",
      "primary_user_Id",  "is_ad_user",        "is_secure_storage", "response_json",
      "update_challenges", "sec_chnl_flag",    "secure_proxy_port", "user_data_decryption_key_index",
      "user_data_encryption_key_index", "uri", "init_chlng",       "core_state",
      "privacy_keys",     "primary_session",   "secondary_session", "dns_list",
      "dns_count"};
  EXPECT_EQ(keys_of(doc.o), expected_keys);
  json_object* v = nullptr;
  // json-c represents a JSON null as a null pointer, so the return value is what proves that the
  // key is present.
  ASSERT_TRUE(json_object_object_get_ex(doc.o, "update_challenges", &v));
  EXPECT_EQ(v, nullptr);  // a stored text that does not parse is written as null
  ASSERT_TRUE(json_object_object_get_ex(doc.o, "response_json", &v));
  EXPECT_TRUE(json_object_is_type(v, json_type_object));
  ASSERT_TRUE(json_object_object_get_ex(doc.o, "chlng_cipher_spec", &v));
  ASSERT_EQ(json_object_array_length(v), 2u);
  json_object* specs = nullptr;
  json_object_object_get_ex(json_object_array_get_idx(v, 0), "cipher_spec", &specs);
  EXPECT_EQ(json_object_array_length(specs), 2u);
  json_object_object_get_ex(json_object_array_get_idx(v, 1), "cipher_spec", &specs);
  EXPECT_EQ(json_object_array_length(specs), 1u);

  core_ctx_t* raw = nullptr;
  ASSERT_EQ(deserialize_core_ctx(text.p, &raw), 0);
  // Takes ownership straight away, so the context is released even if a later ASSERT ends the
  // test.
  core_ctx_ptr back(raw);
  EXPECT_EQ(back->core_state, CORE_CTX_STATE_SECONDARY);
  EXPECT_STREQ(back->auth_hnip, "gw.example.test");
  EXPECT_EQ(back->auth_port, 8443u);
  EXPECT_STREQ(back->auth_server_name, kTestServerName);
  EXPECT_STREQ(back->device_id, "device-77");
  ASSERT_NE(back->ssl_settings, nullptr);
  EXPECT_STREQ(back->ssl_settings->client_cert_password, "pw");
  EXPECT_STREQ(back->app_uuid, kTestAppUuid);
  EXPECT_STREQ(back->primary_user_id, "puid-1");
  EXPECT_EQ(back->is_ad_user, 1);
  // None of the expected keys carries this flag, so a context that was read starts with 0.
  EXPECT_EQ(back->is_r_upgrade_required, 0);
  EXPECT_EQ(back->is_secure_storage, 1);
  EXPECT_EQ(back->dfp_time_interval, 300);
  EXPECT_EQ(back->secure_proxy_port, 1);
  // Key-index lists keep every value in its place.
  ASSERT_EQ(back->user_data_encryption_key_count, 3);
  EXPECT_EQ(back->user_data_encryption_key_index[0], 3);
  EXPECT_EQ(back->user_data_encryption_key_index[1], 0);
  EXPECT_EQ(back->user_data_encryption_key_index[2], 7);
  ASSERT_EQ(back->user_data_decryption_key_count, 2);
  EXPECT_EQ(back->user_data_decryption_key_index[1], -1);
  ASSERT_NE(back->chlng_cipher_specs, nullptr);
  EXPECT_STREQ(back->chlng_cipher_specs[0]->cipher_spec[1], "AES/128/CBC/PKCS7Padding");
  EXPECT_STREQ(back->saved_dns_servers[1], "2001:db8::53");
  EXPECT_EQ(back->saved_dns_servers[2], nullptr);
  // Compared with the source context and not with a literal, because filled_context leaves the key
  // as make_test_context set it.
  EXPECT_EQ(std::string(back->app_session_key), std::string(ctx->app_session_key));
  EXPECT_EQ(back->user_key_len, ctx->user_key_len);
  ASSERT_NE(back->secondary_session, nullptr);
  EXPECT_STREQ(back->secondary_session->ticket.ssnid, "user-ssn");
  // Proxy-answer budget and other start values are there for the resumed context too.
  EXPECT_EQ(back->proxy_ctx.attempts_left, 8);
  EXPECT_EQ(back->engine->lda_consent, -1);

  // Written again, the read context gives the same text, except that the stored text that did
  // not parse (written as null) is not read back at all.
  Text again;
  ASSERT_EQ(serialize_core_ctx(back.get(), &again.p), 0);
  json_object_object_del(doc.o, "update_challenges");
  // The comparison depends on the writer using the same plain style, without escaped slashes, as
  // Json::text.
  EXPECT_EQ(std::string(again.p), doc.text());
}

TEST(SavedState, StatesAndSecondaryForms) {
  // Two of the states have no name of their own in the stored text: pausing and terminating are
  // both written as CORE_CTX_INVALID and read back as 0. The primary state reads as 3 and the
  // timed-out state as 9.
  struct Case {
    int state;
    const char* name;
    int read_state;
    bool secondary_read;
  } cases[] = {
      {CORE_CTX_STATE_PRIMARY, "CORE_CTX_PRIMARY", 3, true},   // user-info form
      {CORE_CTX_STATE_TIMEDOUT, "CORE_CTX_TIMEDOUT", 9, false},  // ignored on read
      {CORE_CTX_STATE_PAUSING, "CORE_CTX_INVALID", 0, false},
      {CORE_CTX_STATE_TERMINATING, "CORE_CTX_INVALID", 0, false},
  };
  for (const Case& c : cases) {
    core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_SECONDARY);
    {
      core_ctx_lock_t guard(ctx.get());
      // The context is created as secondary and only its state is changed afterwards. It therefore
      // still holds a secondary session in each row, and the form written depends on the state
      // alone.
      ctx->core_state = c.state;
    }
    Text text;
    ASSERT_EQ(serialize_core_ctx(ctx.get(), &text.p), 0);
    Json doc(json_tokener_parse(text.p));
    json_object* v = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(doc.o, "core_state", &v));
    EXPECT_STREQ(json_object_get_string(v), c.name);
    ASSERT_TRUE(json_object_object_get_ex(doc.o, "secondary_session", &v));
    if (c.state != CORE_CTX_STATE_SECONDARY) {
      // Outside the secondary state just the key of that session is stored, in the form that
      // serializeUserInfo gives.
      EXPECT_EQ(keys_of(v), std::vector<std::string>{"zavrid_info"});
    }
    core_ctx_t* raw = nullptr;
    ASSERT_EQ(deserialize_core_ctx(text.p, &raw), 0) << c.name;
    core_ctx_ptr back(raw);
    EXPECT_EQ(back->core_state, c.read_state);
    // The stored text has a secondary session in each row, but only the primary row brings one
    // back.
    EXPECT_EQ(back->secondary_session != nullptr, c.secondary_read) << c.name;
  }
}

TEST(SavedState, ReaderRefusals) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  Text text;
  ASSERT_EQ(serialize_core_ctx(ctx.get(), &text.p), 0);
  const std::string good = text.p;
  // Parses the good text anew on each call, so a row differs from it in one key only. A null
  // json_value removes the key, while any other value replaces the one that is there.
  auto with = [&](const char* key, const char* json_value) {
    Json doc(json_tokener_parse(good.c_str()));
    if (json_value) {
      json_object_object_add(doc.o, key, json_tokener_parse(json_value));
    } else {
      json_object_object_del(doc.o, key);
    }
    return doc.text();
  };
  // The version rows lie one step apart: 25.10.04 is refused with 46 and 25.10.03 is accepted. The
  // ports 0 and 65536 are the nearest values outside 1 to 65535. Missing and empty values differ
  // here too, for example 173 and 162 for auth-HNIP.
  struct Case {
    std::string text;
    int rc;
  } cases[] = {
      {"", 154},
      {"{oops", 137},
      {with("sdk_version", nullptr), 183},
      {with("sdk_version", "\"\""), 184},
      {with("sdk_version", "\"25.10.04\""), 46},
      {with("sdk_version", "\"25.10.03\""), 0},
      {with("primary_session", nullptr), 194},
      {with("auth-HNIP", nullptr), 173},
      {with("auth-HNIP", "\"\""), 162},
      {with("auth-port", nullptr), 174},
      {with("auth-port", "0"), 164},
      {with("auth-port", "65536"), 164},
      {with("device_id", "\"\""), 166},
      {with("default-cipher-spec", "\"\""), 169},
      {with("default-cipher-salt", "\"\""), 168},
      {with("auth-server-name", nullptr), 175},
      {with("auth-server-name", "\"\""), 163},
  };
  for (const Case& c : cases) {
    core_ctx_t* raw = nullptr;
    EXPECT_EQ(deserialize_core_ctx(c.text.c_str(), &raw), c.rc) << c.text.substr(0, 60);
    // A refused text must leave the output pointer null, so a caller has nothing to release after
    // an error.
    EXPECT_EQ(raw != nullptr, c.rc == 0);
    core_ctx_ptr release(raw);
  }
  core_ctx_t* raw = nullptr;
  // The text itself is good, so 48 comes from the missing output pointer. A null text below gives
  // the same 154 as an empty one.
  EXPECT_EQ(deserialize_core_ctx(good.c_str(), nullptr), 48);
  EXPECT_EQ(deserialize_core_ctx(nullptr, &raw), 154);

}

// Challenge cipher specifications lacking a member are skipped; when none is left the state has
// no list at all, as for an empty array, so that it writes back the way it was read.
TEST(SavedState, IncompleteChallengeCipherSpecsLeaveNoList) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  Text text;
  ASSERT_EQ(serialize_core_ctx(ctx.get(), &text.p), 0);
  Json doc(json_tokener_parse(text.p));
  // The first entry has no cipher_spec and the second has neither salt nor index, so nothing is
  // left to keep.
  json_object_object_add(doc.o, "chlng_cipher_spec",
                         json_tokener_parse(R"([{"cipher_salt":"s","chlng_idx":"1"},{"cipher_spec":[]}])"));
  core_ctx_t* raw = nullptr;
  ASSERT_EQ(deserialize_core_ctx(doc.text().c_str(), &raw), 0);
  core_ctx_ptr back(raw);
  EXPECT_EQ(back->chlng_cipher_specs, nullptr);
  Text again;
  ASSERT_EQ(serialize_core_ctx(back.get(), &again.p), 0);
  Json written(json_tokener_parse(again.p));
  // With a null value pointer json-c only reports whether the key exists, which also tells an
  // absent key from one written as null.
  EXPECT_FALSE(json_object_object_get_ex(written.o, "chlng_cipher_spec", nullptr));
}

TEST(SavedState, WriterRefusals) {
  char* out = nullptr;
  EXPECT_EQ(serialize_core_ctx(nullptr, &out), 48);
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  EXPECT_EQ(serialize_core_ctx(ctx.get(), nullptr), 27);
  // A port out of range is left out, and the text is then refused with 174.
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->auth_port = 0;
  }
  ASSERT_EQ(serialize_core_ctx(ctx.get(), &out), 0);
  core_ctx_t* raw = nullptr;
  // This is the code that ReaderRefusals gets after deleting auth-port, so the writer left the key
  // out and did not store a 0.
  EXPECT_EQ(deserialize_core_ctx(out, &raw), 174);
  std::free(out);
  // A ticket without token list cannot be saved.
  {
    core_ctx_lock_t guard(ctx.get());
    core_session_ticket_t& t = ctx->primary_session->ticket;
    // The list moves into a scratch ticket so that clearing it releases the tokens alone, and
    // hashf and ssnid stay in the context. The context's pointer is set to null before the
    // clearing, so it never refers to a released list.
    core_session_ticket_t old = {};
    old.ssntoken = t.ssntoken;
    t.ssntoken = nullptr;
    core_session_ticket_clear(&old);
  }
  // Reset after the free above, so that the last check shows that the failed call left no text
  // behind.
  out = nullptr;
  EXPECT_EQ(serialize_core_ctx(ctx.get(), &out), 148);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
