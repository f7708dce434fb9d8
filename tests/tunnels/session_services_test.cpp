// What the context learns of a session's tunnels through the registered session-services table:
// a new session allows non-tunnel access and has empty stores, the description follows the
// configuration the session holds, and a session goes with its tunnel record (the sanitizer build
// sees a leak).
#include <gtest/gtest.h>

#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "tunnels/tunnel_records.h"
#include "tunnels/tunnels.h"

namespace {

const char kConfig[] = R"({
  "proxy_port": 8123, "proxy_localhost_only": "true",
  "tunnel_access": [
    {"access_name": "A",
     "access_hnip_port": [{"access_hnip": "gw-a.example.test", "access_port": "443"}],
     "tunnel_list": [
       {"service_name": "intranet", "masked_hnip": "intranet.example.test", "masked_port": "8443",
        "service_type": "PortF", "portf_port": "9001"}]}]
})";

TEST(SessionServices, NewSessionAllowsAndHasEmptyStores) {
  tunnels_register_session_services();
  core_session_t* s = core_session_new();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->tunnels, nullptr);  // made with the session, not on first use
  EXPECT_EQ(s->tunnels->non_tunnel.default_access, 1);
  ASSERT_EQ(core_session_services_open_stores(s), 0);
  ASSERT_NE(s->tunnels->cred_store, nullptr);
  ASSERT_NE(s->tunnels->kb_cred_store, nullptr);
  EXPECT_EQ(s->tunnels->cred_store->count, 0);

  const core_session_services_view_t view = core_session_services_describe(s);
  EXPECT_FALSE(view.has_services);
  EXPECT_FALSE(view.has_access_servers);
  EXPECT_FALSE(view.denies_by_default);
  EXPECT_FALSE(view.has_deny_list);
  EXPECT_FALSE(view.proxy_running);
  EXPECT_EQ(view.proxy_port, 0);
  destroy_session(&s);
  EXPECT_EQ(s, nullptr);
}

TEST(SessionServices, DescriptionFollowsTheSessionsConfiguration) {
  tunnels_register_session_services();
  core_session_t* s = core_session_new();
  ASSERT_NE(s, nullptr);
  core_session_tunnels_t* t = tunnels_of(s);
  ASSERT_EQ(deserialize_tunnel_config(kConfig, &t->services, &t->access_servers, &t->local_proxy), 0);
  ASSERT_EQ(deserialize_non_tunnel_config(nullptr,
                                          R"({"default_access": "deny", "deny": ["*.blocked.test"],
                                              "log_frequency": {"size": 10, "interval": 90}})",
                                          &t->non_tunnel),
            0);

  const core_session_services_view_t view = core_session_services_describe(s);
  EXPECT_TRUE(view.has_services);
  EXPECT_TRUE(view.has_access_servers);
  EXPECT_TRUE(view.proxy_local_only);
  EXPECT_FALSE(view.proxy_running);  // configured, not started
  EXPECT_EQ(view.proxy_port, 8123);
  EXPECT_TRUE(view.denies_by_default);
  EXPECT_TRUE(view.has_deny_list);
  EXPECT_EQ(view.access_log_interval, 90);
  destroy_session(&s);
}

TEST(SessionServices, NoSessionDescribesNothing) {
  tunnels_register_session_services();
  const core_session_services_view_t view = core_session_services_describe(nullptr);
  EXPECT_FALSE(view.has_services);
  EXPECT_FALSE(view.denies_by_default);
  EXPECT_EQ(view.access_log_interval, 0);
  core_session_services_stop(nullptr);  // nothing to stop, no crash
  core_session_services_release_channels(nullptr);
}

}  // namespace
