// The core context: allocation and defaults, proxy settings, getters by state, the ticket
// look-up, destruction, protected text and the lock.
#include <gtest/gtest.h>

// The leak checker of the AddressSanitizer build is the only witness of memory left behind.
#if defined(__SANITIZE_ADDRESS__)
#define QORA_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QORA_LEAK_CHECKER 1
#endif
#endif
#ifdef QORA_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/engine_state.h"
#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/mtls_key_ahead.h"
#include "base/crypto/protected_text.h"
#include "core/context/saved_state.h"
#include "core/context/session_records.h"
#include "core/postlogin/postlogin_state.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_settings.h"
#include "base/pellar/pellar.h"
#include "support/fake_host.h"
#include "support/kat_vectors.h"
#include "support/test_context.h"
#include "tunnels/tunnel_records.h"
#include "tunnels/tunnels.h"
#include "vunt/vunt.h"
#include "vunt/vunt_internal.h"

namespace {

int error_of(int packed) {
  uint16_t layer = 0, api = 0, op = 0, error = 0;
  core_decode_error(packed, &layer, &api, &op, &error);
  return error;
}

int api_of(int packed) {
  uint16_t api = 0;
  core_decode_error(packed, nullptr, &api, nullptr, nullptr);
  return api;
}

core_ctx_ptr alloc(const char* spec, const char* salt, const core_proxy_settings_t* proxy, int* rc,
                   const char* host = "gw.example.test", uint32_t port = 8443) {
  core_challenge_install();  // a context carries the engine's record once the engine is installed
  core_postlogin_install();
  tunnels_install_hooks();
  core_ctx_t* raw = nullptr;
  const std::string key = make_split_key_text();
  // The session's tunnel part (credential stores) comes from the tunnels' registration.
  tunnels_register_session_services();
  *rc = coreAllocAndInitcoreContext(&raw, key.c_str(), spec, salt, host, port, proxy);
  return core_ctx_ptr(raw);
}

TEST(ContextAlloc, Defaults) {
  int rc = -1;
  core_ctx_ptr ctx = alloc(nullptr, "", nullptr, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(ctx->default_cipher_spec, "AES/256/CFB/NoPadding:SHA-256");
  EXPECT_EQ(std::string(ctx->default_cipher_salt), core_setting_string("iv_string"));
  EXPECT_STREQ(ctx->auth_hnip, "gw.example.test");
  EXPECT_EQ(ctx->auth_port, 8443u);
  EXPECT_EQ(ctx->core_state, 0);
  EXPECT_EQ(ctx->proxy_ctx.uses_proxy, 0);
  EXPECT_EQ(ctx->proxy_ctx.reconnect, 0);
  EXPECT_EQ(ctx->proxy_ctx.auth_scheme, 0);
  EXPECT_EQ(ctx->proxy_ctx.attempts_left, 8);
  EXPECT_EQ(ctx->proxy_ctx.count_attempts, 1);
  EXPECT_EQ(ctx->engine->lda_consent, -1);
  EXPECT_EQ(ctx->data_signing_enabled, 1u);
  EXPECT_EQ(ctx->pass_change_flows & 0x1F, 0x1F);
  EXPECT_EQ(core_postlogin_state(ctx.get())->cert_upload_retries, 0);
  ASSERT_NE(ctx->primary_session, nullptr);
  EXPECT_NE(tunnels_of(ctx->primary_session)->cred_store, nullptr);
  EXPECT_NE(tunnels_of(ctx->primary_session)->kb_cred_store, nullptr);
  EXPECT_NE(ctx->primary_session->channel_pool, nullptr);
  // The agent's split key is held only as protected text.
  const std::string key = make_split_key_text();
  EXPECT_EQ(std::strstr(ctx->primary_session->zavrid_info, "V6"), nullptr);
  char* plain = nullptr;
  ASSERT_EQ(intern_decrypt_secret_data(ctx->primary_session->zavrid_info, &plain, nullptr), 0);
  EXPECT_EQ(key, plain);
  core_free_secret(&plain);
}

TEST(ContextAlloc, GivenSpecAndSalt) {
  int rc = -1;
  core_ctx_ptr ctx = alloc("AES/128/CBC/PKCS7Padding:SHA-512", "my-salt", nullptr, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(ctx->default_cipher_spec, "AES/128/CBC/PKCS7Padding:SHA-512");
  EXPECT_STREQ(ctx->default_cipher_salt, "my-salt");
}

TEST(ContextAlloc, ArgumentErrors) {
  struct Case {
    const char* host;
    uint32_t port;
    const char* spec;
    int rc;
  } cases[] = {
      {"h", 0, nullptr, 32},     {"h", 65536, nullptr, 32}, {nullptr, 443, nullptr, 30},
      {"", 443, nullptr, 30},    {"h", 65535, nullptr, 0},  {"h", 1, nullptr, 0},
      {"h", 443, "DES/56/CBC/NoPadding", 87},               {"h", 443, "AES/999/CBC/NoPadding", 103},
  };
  for (const Case& c : cases) {
    int rc = -1;
    core_ctx_ptr ctx = alloc(c.spec, nullptr, nullptr, &rc, c.host, c.port);
    EXPECT_EQ(rc, c.rc) << (c.host ? c.host : "NULL") << ":" << c.port;
    EXPECT_EQ(ctx.get() != nullptr, c.rc == 0);
  }
  EXPECT_EQ(coreAllocAndInitcoreContext(nullptr, "k", nullptr, nullptr, "h", 1, nullptr), 27);
}

TEST(ContextProxy, BypassDecision) {
  struct Case {
    std::vector<const char*> bypass;  // empty: no list
    int uses_proxy;
  } cases[] = {
      {{}, 1},
      {{"*.example.test"}, 0},           // wildcard matches the host
      {{"gw.example.test:8443"}, 0},     // matches "host:port"
      {{"other.test", "gw.*"}, 0},       // a later entry
      {{"*.other.test", "10.*"}, 1},     // nothing matches
      {{"gw.example.test:443"}, 1},      // another port
  };
  for (const Case& c : cases) {
    std::vector<char*> list;
    for (const char* e : c.bypass) list.push_back(const_cast<char*>(e));
    list.push_back(nullptr);
    core_proxy_settings_t proxy = {const_cast<char*>("proxy.test"), 3128, nullptr, nullptr,
                                   c.bypass.empty() ? nullptr : list.data()};
    int rc = -1;
    core_ctx_ptr ctx = alloc(nullptr, nullptr, &proxy, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(ctx->proxy_ctx.uses_proxy, c.uses_proxy) << (c.bypass.empty() ? "no list" : c.bypass[0]);
    EXPECT_STREQ(ctx->proxy_ctx.proxy.host, "proxy.test");
    EXPECT_EQ(ctx->proxy_ctx.proxy.port, 3128u);
  }
}

TEST(ContextProxy, CredentialsKeptOnlyAsProtectedPair) {
  core_proxy_settings_t proxy = {const_cast<char*>("proxy.test"), 3128, const_cast<char*>("bob"),
                                 const_cast<char*>("s3cret"), nullptr};
  int rc = -1;
  core_ctx_ptr ctx = alloc(nullptr, nullptr, &proxy, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_NE(ctx->proxy_ctx.proxy.password, nullptr);
  EXPECT_STRNE(ctx->proxy_ctx.proxy.password, "s3cret");
  char* plain = nullptr;
  ASSERT_EQ(intern_decrypt_secret_data(ctx->proxy_ctx.proxy.password, &plain, nullptr), 0);
  EXPECT_STREQ(plain, "s3cret");
  core_free_secret(&plain);

  core_proxy_settings_t no_password = {const_cast<char*>("proxy.test"), 3128, const_cast<char*>("bob"), nullptr,
                                       nullptr};
  core_ctx_ptr ctx2 = alloc(nullptr, nullptr, &no_password, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(ctx2->proxy_ctx.proxy.user_name, nullptr);
  EXPECT_EQ(ctx2->proxy_ctx.proxy.password, nullptr);

  core_proxy_record_t record = {};
  core_proxy_settings_t bad_port = {const_cast<char*>("p"), 70000, nullptr, nullptr, nullptr};
  core_proxy_settings_t no_host = {nullptr, 80, nullptr, nullptr, nullptr};
  EXPECT_EQ(populate_core_proxy_settings(&record, &bad_port), 36);
  EXPECT_EQ(populate_core_proxy_settings(&record, &no_host), 35);
  EXPECT_EQ(populate_core_proxy_settings(nullptr, &bad_port), 27);
  core_ctx_ptr ctx3 = alloc(nullptr, nullptr, &bad_port, &rc);
  EXPECT_EQ(rc, 36);
  EXPECT_EQ(ctx3.get(), nullptr);
}

TEST(ContextGetters, ByState) {
  using getter_t = int (*)(core_ctx_t*, char**);
  struct Getter {
    getter_t fn;
    int api;
  } getters[] = {{coreGetDefaultCipherSpec, 12}, {coreGetDefaultCipherSalt, 13}, {coreGetSessionID, 29},
                 {coreGetAgentID, 30},           {coreGetDeviceID, 31}};
  struct StateCase {
    int state;
    int error;
  } states[] = {{3, 0}, {4, 0}, {9, 31}, {5, 49}, {6, 49}, {0, 49}, {10, 49}};
  for (const StateCase& s : states) {
    core_ctx_ptr ctx = make_test_context(nullptr, s.state == 4 ? 4 : 3);
    {
      core_ctx_lock_t guard(ctx.get());
      ctx->core_state = s.state;
    }
    for (const Getter& g : getters) {
      char* out = nullptr;
      const int packed = g.fn(ctx.get(), &out);
      EXPECT_EQ(error_of(packed), s.error) << "state " << s.state << " api " << g.api;
      if (packed != 0) {
        EXPECT_EQ(api_of(packed), g.api);
      }
      EXPECT_EQ(out != nullptr, s.error == 0);
      std::free(out);
    }
  }
  for (const Getter& g : getters) {
    char* out = nullptr;
    EXPECT_EQ(error_of(g.fn(nullptr, &out)), 48);
  }
}

TEST(ContextGetters, Values) {
  core_ctx_ptr primary = make_test_context(nullptr, 3);
  core_ctx_ptr secondary = make_test_context(nullptr, 4);
  char* out = nullptr;
  ASSERT_EQ(coreGetSessionID(primary.get(), &out), 0);
  EXPECT_STREQ(out, "app-ssn");
  std::free(out);
  ASSERT_EQ(coreGetSessionID(secondary.get(), &out), 0);
  EXPECT_STREQ(out, "user-ssn");
  std::free(out);
  ASSERT_EQ(coreGetDeviceID(primary.get(), &out), 0);
  EXPECT_STREQ(out, "device-77");
  std::free(out);
  ASSERT_EQ(coreGetAgentID(primary.get(), &out), 0);
  EXPECT_STREQ(out, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  std::free(out);
  EXPECT_STREQ(coreGetSdkVersion(), "25.10.03");

  ASSERT_EQ(getUserUUID(secondary.get(), &out), 0);
  EXPECT_STREQ(out, "11111111-2222-3333-4444-555555555555");
  std::free(out);
  EXPECT_EQ(getUserUUID(primary.get(), &out), 195);

  // Missing outputs and values.
  EXPECT_EQ(error_of(coreGetSessionID(primary.get(), nullptr)), 127);
  EXPECT_EQ(error_of(coreGetAgentID(primary.get(), nullptr)), 128);
  EXPECT_EQ(error_of(coreGetDeviceID(primary.get(), nullptr)), 129);
  EXPECT_EQ(error_of(coreGetDefaultCipherSpec(primary.get(), nullptr)), 27);
  {
    core_ctx_lock_t guard(primary.get());
    std::free(primary->device_id);
    primary->device_id = nullptr;
  }
  EXPECT_EQ(error_of(coreGetDeviceID(primary.get(), &out)), 54);
}

TEST(ContextSessionBlob, Lookup) {
  core_ctx_ptr ctx = make_test_context(nullptr, 4);
  char* value = nullptr;
  // Without sec_chnl_flag the application session's ticket is used.
  ASSERT_EQ(core_get_session_blob(ctx.get(), "gw-node-1", 0, &value), 0);
  EXPECT_STREQ(value, "app-token");
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->sec_chnl_flag = 1;
  }
  ASSERT_EQ(core_get_session_blob(ctx.get(), kTestServerName, 0, &value), 0);
  EXPECT_STREQ(value, "user-token");
  ASSERT_EQ(core_get_session_blob(ctx.get(), kTestServerName, 1, &value), 0);
  EXPECT_STREQ(value, "app-token");  // forced to the application session

  value = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(core_get_session_blob(ctx.get(), "NOPE", 0, &value), 58);
  EXPECT_EQ(value, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(core_get_session_blob(ctx.get(), "", 0, &value), 44);
  EXPECT_EQ(core_get_session_blob(ctx.get(), "x", 0, nullptr), 27);
  EXPECT_EQ(core_get_session_blob(nullptr, "x", 0, &value), 48);

  {
    core_ctx_lock_t guard(ctx.get());
    core_ssntoken_t* first = ctx->secondary_session->ticket.ssntoken[0];
    std::free(first->gw_name);
    first->gw_name = nullptr;  // an unnamed entry before the match
  }
  EXPECT_EQ(core_get_session_blob(ctx.get(), kTestServerName, 0, &value), 73);
  {
    core_ctx_lock_t guard(ctx.get());
    core_session_ticket_t& t = ctx->secondary_session->ticket;
    core_session_ticket_t old = {};
    old.ssntoken = t.ssntoken;
    t.ssntoken = nullptr;
    core_session_ticket_clear(&old);
  }
  EXPECT_EQ(core_get_session_blob(ctx.get(), kTestServerName, 0, &value), 57);
}

TEST(ContextDestroy, HostHearsOnceWithoutContext) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, 3);
  core_ctx_t* raw = ctx.release();
  destroyCoreContext(&raw);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(host.count("update"), 1u);
  const core_status_t_ status = host.last_update();
  EXPECT_EQ(status.core_ctx, nullptr);
  EXPECT_EQ(status.app_ctx, &host);
  EXPECT_EQ(host.locked_calls(), 0);
  destroyCoreContext(&raw);  // nothing more
  destroyCoreContext(nullptr);
  EXPECT_EQ(host.count("update"), 1u);
}

TEST(ContextDestroy, HostHearsFirstAndNothingElse) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_SECONDARY);
  core_ctx_t* raw = ctx.release();
  host.clear_calls();
  destroyCoreContext(&raw);
  ASSERT_EQ(host.calls().size(), 1u);
  EXPECT_EQ(host.calls()[0].entry, "update");
}

// A runtime of the context's own, which releases the context when it ends (as initialisation
// starts it). NULL when it cannot start.
vunt_runtime_t* start_runtime(core_ctx_t* ctx) {
  vunt_runtime_t* runtime = nullptr;
  if (vunt_startup(&runtime, ctx, nullptr, nullptr, core_ctx_runtime_release) != 0) return nullptr;
  core_ctx_lock_t guard(ctx);
  ctx->runtime = runtime;
  return runtime;
}

TEST(ContextDestroy, RuntimeReleasesTheContextOnItsThread) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  const int before = vunt_live_runtime_count();
  vunt_runtime_t* runtime = start_runtime(ctx.get());
  ASSERT_NE(runtime, nullptr);
  // As in the product, the context is destroyed on its loop thread (a queued core request).
  auto* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
  request->function = [](void* arg, void*) -> int {
    core_ctx_t* c = static_cast<core_ctx_t*>(arg);
    destroyCoreContext(&c);
    return 0;
  };
  request->arg1 = ctx.release();
  ASSERT_EQ(vunt_queue_core_request(runtime, request), 0);
  // The loop thread ends and releases the context (the sanitizer builds see a leak or a late use).
  for (int i = 0; i < 500 && vunt_live_runtime_count() > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(vunt_live_runtime_count(), before);
  EXPECT_EQ(host.count("update"), 1u);
  EXPECT_EQ(host.locked_calls(), 0);
}

// The runtime's wake-up path is gone (its command socket could not be rebuilt, closed here by
// the test on the loop thread) while it still has work (a listener, as a session has its
// channels): the shut-down cannot be queued, and the runtime still ends and releases the
// context, whether the context is destroyed on the loop thread or on another one.
TEST(ContextDestroy, RuntimeEndsWithoutItsWakeUpPath) {
  for (const bool on_loop_thread : {true, false}) {
    SCOPED_TRACE(on_loop_thread ? "destroyed on the loop thread" : "destroyed on another thread");
    FakeHost host;
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
    const int before = vunt_live_runtime_count();
    vunt_runtime_t* runtime = start_runtime(ctx.get());
    ASSERT_NE(runtime, nullptr);
    struct Step {
      vunt_runtime_t* runtime;
      core_ctx_t* ctx;  // destroyed right after the path is closed, when set
      std::atomic<bool> closed{false};
    };
    auto* step = new Step{runtime, on_loop_thread ? ctx.release() : nullptr};
    auto* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
    request->function = [](void* arg, void*) -> int {
      Step* s = static_cast<Step*>(arg);
      uint16_t port = 0;
      vunt_coordinate_t* listener = nullptr;
      vunt_start_coordinate(
          s->runtime, 1, 0, [](vunt_channel_t*, void*, int) { return -1; }, nullptr, &port, &listener);
      intern_close_command_listener(s->runtime);
      if (s->ctx) destroyCoreContext(&s->ctx);
      s->closed = true;
      return 0;
    };
    request->arg1 = step;
    ASSERT_EQ(vunt_queue_core_request(runtime, request), 0);
    for (int i = 0; i < 500 && !step->closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(step->closed.load());
    if (!on_loop_thread) {
      core_ctx_t* raw = ctx.release();
      destroyCoreContext(&raw);
    }
    for (int i = 0; i < 500 && vunt_live_runtime_count() > before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(vunt_live_runtime_count(), before);
    EXPECT_EQ(host.count("update"), 1u);
    delete step;
  }
}

#ifdef QORA_LEAK_CHECKER
// Filled user level and user session: destroying the context releases every field (only the
// leak checker can see that, so the test is built with it alone).
TEST(ContextDestroy, ReleasesEveryLevel) {
  {
    core_ctx_ptr ctx = make_test_context(nullptr, 4);
    core_ctx_lock_t guard(ctx.get());
    ctx->response_json = core_strdup("{\"a\":1}");
    ctx->engine->login_ids = static_cast<char**>(std::calloc(2, sizeof(char*)));
    ctx->engine->login_ids[0] = core_strdup("alias");
    ctx->jwt_tokens = static_cast<core_jwt_tokens_t*>(std::calloc(1, sizeof(core_jwt_tokens_t)));
    ctx->jwt_tokens->access_token = core_strdup("at");
    ctx->idle_notice_intervals = static_cast<int*>(std::calloc(2, sizeof(int)));
    ctx->saved_dns_servers = static_cast<char**>(std::calloc(2, sizeof(char*)));
    ctx->saved_dns_servers[0] = core_strdup("9.9.9.9");
    guard.unlock();
  }  // destroyed here
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory left behind (the leak report above says where)";
}
#endif

// Against the text the openssl command line sealed with the same settings file.
TEST(ProtectedText, MatchesTheKnownAnswer) {
  const std::string plain = kat::vector("engine_secret");
  char* out = nullptr;
  ASSERT_EQ(intern_encrypt_secret_data(plain.c_str(), &out), 0);
  EXPECT_STREQ(out, kat::vector("secret_data_sealed").c_str());
  std::free(out);

  char* back = nullptr;
  int32_t back_len = 0;
  ASSERT_EQ(intern_decrypt_secret_data(kat::vector("secret_data_sealed").c_str(), &back, &back_len), 0);
  EXPECT_EQ(plain, back);
  EXPECT_EQ(back_len, static_cast<int32_t>(plain.size()));
  core_free_secret(&back);

  // A longer text over several lines comes back as it went in.
  const std::string lines = "the agent's split key\nwith lines and more than one cipher block";
  ASSERT_EQ(intern_encrypt_secret_data(lines.c_str(), &out), 0);
  ASSERT_EQ(intern_decrypt_secret_data(out, &back, &back_len), 0);
  EXPECT_EQ(lines, back);
  std::free(out);
  core_free_secret(&back);
}

TEST(ProtectedText, Errors) {
  char* out = nullptr;
  EXPECT_EQ(intern_encrypt_secret_data(nullptr, &out), 27);
  EXPECT_EQ(intern_encrypt_secret_data("x", nullptr), 27);
  EXPECT_EQ(intern_encrypt_secret_data("", &out), 91);  // nothing to encrypt
  EXPECT_EQ(intern_decrypt_secret_data(nullptr, &out, nullptr), 27);
  EXPECT_EQ(intern_decrypt_secret_data("", &out, nullptr), 93);
  EXPECT_EQ(intern_decrypt_secret_data("!!not base64!!", &out, nullptr), 93);
  EXPECT_EQ(out, nullptr);
}

TEST(ContextLock, GettersRaceWithLoopThreadWrites) {
  // One thread changes the context as the loop thread does; others read through the getters.
  core_ctx_ptr ctx = make_test_context(nullptr, 3);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread writer([&] {
    // Writes until the readers have read a good number of times (bounded by time).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; reads < 300 && std::chrono::steady_clock::now() < deadline; ++i) {
      core_ctx_lock_t guard(ctx.get());
      core_replace_text(&ctx->device_id, (i % 2) ? "device-a" : "device-b");
      ctx->core_state = (i % 3 == 0) ? CORE_CTX_STATE_SECONDARY : CORE_CTX_STATE_PRIMARY;
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        char* out = nullptr;
        if (coreGetDeviceID(ctx.get(), &out) == 0) {
          EXPECT_TRUE(std::strcmp(out, "device-a") == 0 || std::strcmp(out, "device-b") == 0 ||
                      std::strcmp(out, "device-77") == 0);
          std::free(out);
          ++reads;
        }
        if (coreGetSessionID(ctx.get(), &out) == 0) std::free(out);
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(core_ctx_lock_depth(), 0);
}

TEST(ContextLock, DepthIsPerThreadAndRecursive) {
  core_ctx_ptr ctx = make_test_context(nullptr, 3);
  EXPECT_EQ(core_ctx_lock_depth(), 0);
  {
    core_ctx_lock_t outer(ctx.get());
    core_ctx_lock_t inner(ctx.get());
    EXPECT_EQ(core_ctx_lock_depth(), 2);
    int other = -1;
    std::thread([&] { other = core_ctx_lock_depth(); }).join();
    EXPECT_EQ(other, 0);
  }
  EXPECT_EQ(core_ctx_lock_depth(), 0);
}

TEST(ContextStates, SavedNames) {
  const char* expected[] = {"CORE_CTX_INVALID",   "CORE_CTX_INVALID", "CORE_CTX_INVALID", "CORE_CTX_PRIMARY",
                            "CORE_CTX_SECONDARY", "CORE_CTX_INVALID", "CORE_CTX_INVALID", "CORE_CTX_INVALID",
                            "CORE_CTX_INVALID",   "CORE_CTX_TIMEDOUT", "CORE_CTX_INVALID"};
  for (int s = 0; s <= 10; ++s) EXPECT_STREQ(core_ctx_state_name(s), expected[s]) << s;
  EXPECT_STREQ(core_ctx_state_name(-1), "CORE_CTX_INVALID");
  EXPECT_STREQ(core_ctx_state_name(11), "CORE_CTX_INVALID");
}

}  // namespace

// The client-certificate key made ahead of the user session request: one worker per size, the
// key taken once and only at its size, nothing made with the access server off, and the
// context's end waits for a worker still making one (the sanitizer builds watch for the leak
// and the race).
TEST(ContextMtlsKeyAhead, TakenOnceAtItsSize) {
  core_ctx_t* ctx = core_ctx_new();
  ASSERT_NE(ctx, nullptr);
  ctx->is_access_server_enabled = 1;
  ctx->mtls_key_size = 2048;
  EXPECT_EQ(core_mtls_key_ahead_take(ctx, 2048), nullptr) << "nothing was started";

  // A login that begins while the key of an earlier one is still being made adds no worker.
  core_mtls_key_ahead_start(ctx);
  core_mtls_key_ahead_start(ctx);
  EVP_PKEY* key = core_mtls_key_ahead_take(ctx, 2048);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  EVP_PKEY_free(key);
  EXPECT_EQ(core_mtls_key_ahead_take(ctx, 2048), nullptr) << "a key is handed out once";

  // The gateway's size changed since the key was started: the request makes its own.
  core_mtls_key_ahead_start(ctx);
  EXPECT_EQ(core_mtls_key_ahead_take(ctx, 3072), nullptr);
  EXPECT_EQ(core_mtls_key_ahead_take(ctx, 2048), nullptr) << "the key of the old size was dropped";

  ctx->is_access_server_enabled = 0;
  core_mtls_key_ahead_start(ctx);
  EXPECT_EQ(core_mtls_key_ahead_take(ctx, 2048), nullptr) << "no certificate is asked for";

  // Ended while a worker makes a key.
  ctx->is_access_server_enabled = 1;
  core_mtls_key_ahead_start(ctx);
  core_ctx_delete(ctx);
}
