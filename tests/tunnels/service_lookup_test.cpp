// The look-ups of the session's services: which session each state reads, the error numbers
// (packed as the public functions pack them) in their order, and what they hand out: the
// session's own records, in new arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "core/context/session_records.h"
#include "support/test_context.h"
#include "tunnels/service_access.h"
#include "tunnels/tunnels.h"

namespace {

// Drives the look-ups by name, by target and of whole or started lists against a context holding
// two sessions with different services. The fixture parses one JSON configuration into the primary
// session and another into the secondary, then leaves the context in the secondary state, so a
// test that needs the primary list switches the state first. The public look-ups by name, by
// target and for all services return packed words that are unpacked before comparison, while the
// started-services and target-and-type look-ups return bare numbers. Returned arrays belong to the
// test and are freed, but the records in them stay with their session. Tests that swap a session's
// list for a local empty array put the real one back before the context is torn down.
const char kAppServices[] = R"({"proxy_port": "3128", "tunnel_access": [{"access_name": "A", "tunnel_list": [
    {"service_name": "intranet", "masked_hnip": "10.0.0.5", "masked_port": "8443", "service_type": "portf"},
    {"service_name": "webmail", "masked_hnip": "mail.example.test", "masked_port": "443"},
    {"service_name": "api", "masked_hnip": "10.0.0.5", "masked_port": "8443", "service_type": "rest"}]}]})";
// No service name is shared with the application configuration, so a hit or a miss shows which
// session was read: "webmail" looked up in the user state must end in 69.
const char kUserServices[] = R"({"tunnel_access": [{"access_name": "A", "tunnel_list": [
    {"service_name": "reports", "masked_hnip": "reports.example.test", "masked_port": "9443"}]}]})";

// The two parts of a packed result that differ between cases; both stay 0 for success.
struct Decoded {
  int api = 0;
  int error = 0;
};
// Unpacks a public result word. Layer and operation are the same for every refusal, so they are
// checked here once and left out of the returned pair. A word of 0 is success and carries no layer
// to check.
Decoded decode(int word) {
  uint16_t layer = 0, api = 0, operation = 0, error = 0;
  core_decode_error(word, &layer, &api, &operation, &error);
  if (word != 0) {
    EXPECT_EQ(layer, CORE_ERR_LAYER_CORE);
    EXPECT_EQ(operation, 0);
  }
  return {api, error};
}

// Parses the configuration straight into the session's tunnel record, under the context lock
// because the session is already attached. ASSERT_EQ needs a function returning void, and a
// failure leaves only this helper, not its caller.
void give_services(core_ctx_t* ctx, core_session_t* session, const char* config) {
  core_ctx_lock_t guard(ctx);
  ASSERT_EQ(deserialize_tunnel_config(config, &tunnels_of(session)->services, &tunnels_of(session)->access_servers, &tunnels_of(session)->local_proxy),
            0);
}

// Walks an array that ends in a null pointer and keeps its order, so comparing results also
// compares the order of services. A null list gives an empty vector.
std::vector<std::string> names(core_service_t** list) {
  std::vector<std::string> out;
  for (core_service_t** s = list; s && *s; ++s) out.push_back((*s)->service_name);
  return out;
}

class ServiceLookup : public ::testing::Test {
 protected:
  // Starts in the secondary state with both sessions filled. The refusal test also calls this by
  // hand, and assigning ctx_ then replaces the earlier context, so pointers obtained from c()
  // before that must not be used afterwards.
  void SetUp() override {
    ctx_ = make_test_context(nullptr, CORE_CTX_STATE_SECONDARY);
    ASSERT_NE(ctx_, nullptr);
    give_services(c(), c()->primary_session, kAppServices);
    give_services(c(), c()->secondary_session, kUserServices);
  }
  core_ctx_t* c() { return ctx_.get(); }
  // Holds the lock just for the write; it is released on return, before the test makes its next
  // look-up.
  void set_state(int state) {
    core_ctx_lock_t guard(c());
    c()->core_state = state;
  }
  core_ctx_ptr ctx_;
};

// State 3 reads the application session, state 4 the user session.
TEST_F(ServiceLookup, EachStateReadsItsSession) {
  for (int state : {CORE_CTX_STATE_PRIMARY, CORE_CTX_STATE_SECONDARY}) {
    SCOPED_TRACE(state);
    set_state(state);
    // Works out the expected session from the state independently of the look-up under test.
    core_session_t* session = state == CORE_CTX_STATE_PRIMARY ? c()->primary_session : c()->secondary_session;
    core_service_t** all = nullptr;
    ASSERT_EQ(coreGetAllServices(c(), &all), 0);
    EXPECT_EQ(names(all), names(tunnels_of(session)->services));
    for (size_t i = 0; all[i]; ++i) EXPECT_EQ(all[i], tunnels_of(session)->services[i]);  // the session's own records
    EXPECT_NE(all, tunnels_of(session)->services);                                       // in a new array
    // Frees the array alone. The records in it are the session's, as the pointer comparison above
    // shows, and freeing them would break the session's list.
    std::free(all);
  }
  set_state(CORE_CTX_STATE_PRIMARY);
  core_service_t* found = nullptr;
  ASSERT_EQ(coreGetServiceByServiceName(c(), "webmail", &found), 0);
  EXPECT_EQ(found, tunnels_of(c()->primary_session)->services[1]);
  // The webmail entry names no port of its own, so its local port comes from the configuration's
  // "proxy_port", the string "3128".
  EXPECT_EQ(found->local_port, 3128);

  // Two services on one target (a port forward and a REST service) come back together.
  core_service_t** at = nullptr;
  // The result keeps configuration order: intranet is entry 0 and api entry 2, while webmail
  // between them has another host and is skipped.
  ASSERT_EQ(coreGetServiceByTargetCoordinate(c(), "10.0.0.5", 8443, &at), 0);
  EXPECT_EQ(names(at), (std::vector<std::string>{"intranet", "api"}));
  std::free(at);
}

TEST_F(ServiceLookup, StartedServices) {
  set_state(CORE_CTX_STATE_PRIMARY);
  core_service_t** started = nullptr;
  // Starting at -1 makes the later 0 proof that the call wrote the count. Having nothing started
  // is a success with a null array, not a refusal.
  int count = -1;
  ASSERT_EQ(coreGetAllStartedServices(c(), &started, &count), 0);
  EXPECT_EQ(started, nullptr);
  EXPECT_EQ(count, 0);
  {
    core_ctx_lock_t guard(c());
    // Marks the third service, api, as started by hand; no tunnel is opened. Using |= keeps
    // whatever flags the parser set.
    tunnels_of(c()->primary_session)->services[2]->flags |= CORE_SERVICE_STARTED;
  }
  ASSERT_EQ(coreGetAllStartedServices(c(), &started, &count), 0);
  EXPECT_EQ(names(started), std::vector<std::string>{"api"});
  EXPECT_EQ(count, 1);
  std::free(started);

  // These results are compared as bare numbers, without decode. A timed-out context gives 50 here,
  // where the public look-ups by name and by target give 31.
  EXPECT_EQ(coreGetAllStartedServices(c(), nullptr, &count), 27);
  EXPECT_EQ(coreGetAllStartedServices(nullptr, &started, &count), 48);
  set_state(CORE_CTX_STATE_TIMEDOUT);
  EXPECT_EQ(coreGetAllStartedServices(c(), &started, &count), 50);
  set_state(CORE_CTX_STATE_PRIMARY);
  // Keeps the real list while two substitutes stand in: an array holding just its terminator gives
  // 51, and a null list gives 50.
  core_service_t** saved = tunnels_of(c()->primary_session)->services;
  core_service_t* none[] = {nullptr};
  tunnels_of(c()->primary_session)->services = none;
  EXPECT_EQ(coreGetAllStartedServices(c(), &started, &count), 51);
  tunnels_of(c()->primary_session)->services = nullptr;
  EXPECT_EQ(coreGetAllStartedServices(c(), &started, &count), 50);
  // Restores the list so the session holds its own records again when the fixture goes; the
  // substitute array lives on this test's stack.
  tunnels_of(c()->primary_session)->services = saved;
}

// Every refusal of the three public look-ups, in the order they are checked.
TEST_F(ServiceLookup, ErrorNumbersInOrder) {
  // A non-null marker that is not dereferenced. If a refusal left the output untouched, the marker
  // would still be there and the null check in the loop would fail.
  core_service_t* one = reinterpret_cast<core_service_t*>(0x1);
  core_service_t** list = reinterpret_cast<core_service_t**>(0x1);
  core_service_t* none[] = {nullptr};
  // One refusal per row. Rows with several bad arguments pin the order of checks: an empty name
  // with no output gives 65, not 68, and an empty host with port 0 gives 66, not 67.
  struct Case {
    const char* what;
    // Runs under the context lock before the call; null means the fresh context is used as it is.
    std::function<void(core_ctx_t*)> arrange;  // the context's state and session
    std::function<int(core_ctx_t*)> call;
    // The number packed into the word for the look-up: 5 by name, 6 by target, 7 for all services.
    // It also tells the loop which output to inspect.
    int api;
    int error;
  } cases[] = {
      {"by name: no context", nullptr,
       [&](core_ctx_t*) { return coreGetServiceByServiceName(nullptr, "x", &one); }, 5, 48},
      {"by name: timed out", [](core_ctx_t* x) { x->core_state = CORE_CTX_STATE_TIMEDOUT; },
       [&](core_ctx_t* x) { return coreGetServiceByServiceName(x, "x", &one); }, 5, 31},
      {"by name: pausing", [](core_ctx_t* x) { x->core_state = CORE_CTX_STATE_PAUSING; },
       [&](core_ctx_t* x) { return coreGetServiceByServiceName(x, "x", &one); }, 5, 49},
      {"by name: no out", nullptr, [&](core_ctx_t* x) { return coreGetServiceByServiceName(x, "", nullptr); }, 5, 65},
      {"by name: empty name", nullptr, [&](core_ctx_t* x) { return coreGetServiceByServiceName(x, "", &one); }, 5, 68},
      {"by name: no name", nullptr, [&](core_ctx_t* x) { return coreGetServiceByServiceName(x, nullptr, &one); }, 5,
       68},
      {"by name: no list", [](core_ctx_t* x) { clean_tunnel_config(&tunnels_of(x->secondary_session)->services, nullptr); },
       [&](core_ctx_t* x) { return coreGetServiceByServiceName(x, "reports", &one); }, 5, 50},
      {"by name: no user session",
       [](core_ctx_t* x) {
         core_session_t* user = x->secondary_session;
         // Detaches the session from the context before destroying it through the local pointer,
         // so the context holds no pointer to a destroyed session.
         x->secondary_session = nullptr;
         destroy_session(&user);
       },
       [&](core_ctx_t* x) { return coreGetServiceByServiceName(x, "reports", &one); }, 5, 50},
      {"by name: empty list", nullptr,
       [&](core_ctx_t* x) {
         // The swap is done in the call step, not in arrange, because the list must be put back
         // once the look-up has returned. The result is kept in rc so the restore comes before the
         // return.
         core_service_t** saved = tunnels_of(x->secondary_session)->services;
         tunnels_of(x->secondary_session)->services = none;
         const int rc = coreGetServiceByServiceName(x, "reports", &one);
         tunnels_of(x->secondary_session)->services = saved;
         return rc;
       },
       5, 51},
      {"by name: another case", nullptr, [&](core_ctx_t* x) { return coreGetServiceByServiceName(x, "Reports", &one); },
       5, 69},
      {"by name: only in the other session", nullptr,
       [&](core_ctx_t* x) { return coreGetServiceByServiceName(x, "webmail", &one); }, 5, 69},
      {"by target: no context", nullptr,
       [&](core_ctx_t*) { return coreGetServiceByTargetCoordinate(nullptr, "h", 1, &list); }, 6, 48},
      {"by target: timed out", [](core_ctx_t* x) { x->core_state = CORE_CTX_STATE_TIMEDOUT; },
       [&](core_ctx_t* x) { return coreGetServiceByTargetCoordinate(x, "h", 1, &list); }, 6, 31},
      {"by target: no out", nullptr,
       [&](core_ctx_t* x) { return coreGetServiceByTargetCoordinate(x, "", 0, nullptr); }, 6, 65},
      {"by target: empty host", nullptr,
       [&](core_ctx_t* x) { return coreGetServiceByTargetCoordinate(x, "", 0, &list); }, 6, 66},
      {"by target: port 0", nullptr,
       [&](core_ctx_t* x) { return coreGetServiceByTargetCoordinate(x, "reports.example.test", 0, &list); }, 6, 67},
      {"by target: port 65536", nullptr,
       [&](core_ctx_t* x) { return coreGetServiceByTargetCoordinate(x, "reports.example.test", 65536, &list); }, 6,
       67},
      {"by target: other port", nullptr,
       [&](core_ctx_t* x) { return coreGetServiceByTargetCoordinate(x, "reports.example.test", 443, &list); }, 6,
       69},
      {"by target: other host", nullptr,
       [&](core_ctx_t* x) { return coreGetServiceByTargetCoordinate(x, "reports.example.test.x", 9443, &list); }, 6,
       69},
      {"by target: no list", [](core_ctx_t* x) { clean_tunnel_config(&tunnels_of(x->secondary_session)->services, nullptr); },
       [&](core_ctx_t* x) { return coreGetServiceByTargetCoordinate(x, "reports.example.test", 9443, &list); }, 6,
       69},
      {"all: no context", nullptr, [&](core_ctx_t*) { return coreGetAllServices(nullptr, &list); }, 7, 48},
      {"all: connecting", [](core_ctx_t* x) { x->core_state = CORE_CTX_STATE_CONNECTING; },
       [&](core_ctx_t* x) { return coreGetAllServices(x, &list); }, 7, 49},
      {"all: no out", nullptr, [&](core_ctx_t* x) { return coreGetAllServices(x, nullptr); }, 7, 65},
      {"all: no application identity",
       [](core_ctx_t* x) {
         std::free(x->app_uuid);
         // Clearing the pointer after the free leaves the context without an identity instead of
         // with a dangling one. The service list is still filled, so 128 comes from the missing
         // identity.
         x->app_uuid = nullptr;
       },
       [&](core_ctx_t* x) { return coreGetAllServices(x, &list); }, 7, 128},
      {"all: no list", [](core_ctx_t* x) { clean_tunnel_config(&tunnels_of(x->secondary_session)->services, nullptr); },
       [&](core_ctx_t* x) { return coreGetAllServices(x, &list); }, 7, 50},
      {"all: empty list", nullptr,
       [&](core_ctx_t* x) {
         // Same swap as in the by-name case, but the look-up of all services answers 50 for an
         // empty list as well as for a missing one, where by name gives 51.
         core_service_t** saved = tunnels_of(x->secondary_session)->services;
         tunnels_of(x->secondary_session)->services = none;
         const int rc = coreGetAllServices(x, &list);
         tunnels_of(x->secondary_session)->services = saved;
         return rc;
       },
       7, 50},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Needed because arrange steps change the state, empty lists or destroy a session, and that
    // would leak into the next row.
    SetUp();  // a fresh context for each case
    if (k.arrange) {
      // The guard ends with this block, so the look-up runs without the test holding the lock.
      core_ctx_lock_t guard(c());
      k.arrange(c());
    }
    // The lambdas capture both outputs by reference, so resetting them here reaches the next call.
    // Without it, a null left by an earlier row would let the stale-output check pass by itself.
    one = reinterpret_cast<core_service_t*>(0x1);
    list = reinterpret_cast<core_service_t**>(0x1);
    const Decoded d = decode(k.call(c()));
    EXPECT_EQ(d.api, k.api);
    EXPECT_EQ(d.error, k.error);
    // Whatever the refusal, no stale output is left behind.
    if (std::string(k.what).find("no out") == std::string::npos) {
      // By-name calls write a single record and the others write an array. Rows without an output
      // are left out, since they pass null and the marker rightly stays.
      if (k.api == 5) {
        EXPECT_EQ(one, nullptr);
      } else {
        EXPECT_EQ(list, nullptr);
      }
    }
  }
}

// Host names meet ignoring case and a trailing dot, in both target look-ups; ports and port types
// still have to match exactly.
TEST_F(ServiceLookup, TargetHostsMeetIgnoringCaseAndTrailingDot) {
  // The hosts in the table belong to the application configuration, which is read in the primary
  // state.
  set_state(CORE_CTX_STATE_PRIMARY);
  struct Case {
    const char* host;
    int port;
    int type;
    // The service expected for that exact type. One trailing dot is ignored but two are not, so
    // "mail.example.test.." finds nothing.
    const char* found;  // NULL: none
  } cases[] = {
      {"10.0.0.5", 8443, CORE_SERVICE_PORT_FORWARD, "intranet"},
      {"10.0.0.5", 8443, CORE_SERVICE_REST, "api"},
      {"MAIL.Example.TEST", 443, CORE_SERVICE_LOCAL_PROXY, "webmail"},
      {"mail.example.test.", 443, CORE_SERVICE_LOCAL_PROXY, "webmail"},
      {"mail.example.test..", 443, CORE_SERVICE_LOCAL_PROXY, nullptr},
      {"mail.example.tes", 443, CORE_SERVICE_LOCAL_PROXY, nullptr},
      {"mail.example.test", 8443, CORE_SERVICE_LOCAL_PROXY, nullptr},
      {"mail.example.test", 443, CORE_SERVICE_REST, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.host) + ":" + std::to_string(k.port) + " type " + std::to_string(k.type));
    core_service_t* one = nullptr;
    const int rc = core_get_service_by_target_coordinate_and_port_type(c(), k.host, k.port, k.type, &one);
    core_service_t** list = nullptr;
    const int word = coreGetServiceByTargetCoordinate(c(), k.host, k.port, &list);
    // Owns the array from here on, so it is freed on the early continue and on a failed ASSERT as
    // well as at the end of the row.
    std::unique_ptr<core_service_t*, decltype(&std::free)> owned(list, &std::free);
    if (!k.found) {
      EXPECT_EQ(rc, 69);
      EXPECT_EQ(one, nullptr);
      // The look-up without a type can still succeed here: mail.example.test on 443 has no REST
      // service but does have webmail, so its word is not expected to be 69.
      if (k.type == CORE_SERVICE_REST) continue;  // another type at that target exists
      EXPECT_EQ(decode(word).error, 69);
      continue;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one->service_name, k.found);
    ASSERT_EQ(word, 0);
    const std::vector<std::string> listed = names(list);
    EXPECT_NE(std::find(listed.begin(), listed.end(), std::string(k.found)), listed.end());
  }
}

// The look-up by target and port type refuses in the Part's order.
TEST_F(ServiceLookup, TargetAndTypeErrorsInOrder) {
  core_service_t* one = nullptr;
  core_service_t* none[] = {nullptr};
  EXPECT_EQ(core_get_service_by_target_coordinate_and_port_type(nullptr, "h", 1, 0, &one), 48);
  set_state(CORE_CTX_STATE_PAUSING);
  // The pausing state gives 50 here, while the public look-up by name gives 49 for the same state.
  EXPECT_EQ(core_get_service_by_target_coordinate_and_port_type(c(), "h", 1, 0, &one), 50);
  set_state(CORE_CTX_STATE_SECONDARY);
  {
    core_ctx_lock_t guard(c());
    // The substitute is in place just inside this block, and the look-up is made while the test
    // itself holds the context lock.
    core_service_t** saved = tunnels_of(c()->secondary_session)->services;
    tunnels_of(c()->secondary_session)->services = none;
    EXPECT_EQ(core_get_service_by_target_coordinate_and_port_type(c(), "h", 1, 0, &one), 51);
    tunnels_of(c()->secondary_session)->services = saved;
  }
  EXPECT_EQ(core_get_service_by_target_coordinate_and_port_type(c(), "", 1, 0, &one), 66);
  EXPECT_EQ(core_get_service_by_target_coordinate_and_port_type(c(), "h", 0, 0, &one), 67);
  // No service has host "h", so 27 in place of 69 shows the missing output is noticed before a
  // failed search is reported.
  EXPECT_EQ(core_get_service_by_target_coordinate_and_port_type(c(), "h", 1, 0, nullptr), 27);
  EXPECT_EQ(core_get_service_by_target_coordinate_and_port_type(c(), "h", 1, 0, &one), 69);
}

// A record stays current while a session holds it; once the session's list is replaced it is not.
TEST_F(ServiceLookup, RecordsAreCurrentWhileTheSessionHoldsThem) {
  set_state(CORE_CTX_STATE_SECONDARY);
  core_service_t* reports = nullptr;
  ASSERT_EQ(coreGetServiceByServiceName(c(), "reports", &reports), 0);
  EXPECT_TRUE(core_service_is_current(c(), reports));
  // The context is in the secondary state, yet a record of the primary session counts as current
  // too: the check covers both sessions, unlike the look-ups.
  EXPECT_TRUE(core_service_is_current(c(), tunnels_of(c()->primary_session)->services[0]));
  // A zeroed record on the stack that no session holds, so being a well-formed pointer is not
  // enough to be current.
  core_service_t stranger = {};
  EXPECT_FALSE(core_service_is_current(c(), &stranger));
  EXPECT_FALSE(core_service_is_current(c(), nullptr));
  EXPECT_FALSE(core_service_is_current(nullptr, reports));
  {
    core_ctx_lock_t guard(c());
    // After this the session no longer holds the record, so reports is kept just as a value to ask
    // about and must not be dereferenced by the test.
    clean_tunnel_config(&tunnels_of(c()->secondary_session)->services, &tunnels_of(c()->secondary_session)->access_servers);
    EXPECT_FALSE(core_service_is_current(c(), reports));
  }
}

}  // namespace
