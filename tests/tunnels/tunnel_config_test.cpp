// The "tunnel_config" document: services and access servers read into lists and written back
// (each service under its own server, numbers as text, running services as "auto"), the
// duplicates the reader drops, the documents it refuses with their error numbers, and the
// look-up of a service's status by name.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tunnels/tunnels.h"

namespace {

// The lists of one reading, freed at the end of the test.
struct Config {
  // Both lists are arrays of pointers closed by a null entry, and a null list counts as empty.
  // They start null so that the destructor can run even when a test never gets a successful
  // reading.
  core_service_t** services = nullptr;
  core_access_server_t** servers = nullptr;
  core_local_proxy_t proxy = {};
  // Takes the addresses because the clean-up sets both pointers to null. A test may therefore call
  // it itself first, as CleanUpEmptiesBoth does, and this second call finds nothing to free.
  // Copying a Config would leave two owners of the same lists.
  ~Config() { clean_tunnel_config(&services, &servers); }

  // Returns the reader's error number, 0 for success. Several tests call it twice on one Config to
  // see what a second document does to lists that are already filled.
  int read(const std::string& text) { return deserialize_tunnel_config(text.c_str(), &services, &servers, &proxy); }
  // Writes the lists as they stand, including flags a test has changed since the reading. It uses
  // EXPECT because gtest's ASSERT macros need a function that returns void; if nothing was
  // written, the result is an empty text and the caller's own checks fail. The writer's buffer
  // comes from the C heap, hence std::free.
  std::string write() {
    char* out = nullptr;
    EXPECT_EQ(serialize_tunnel_config(services, servers, proxy.flags, proxy.port, &out), 0);
    std::string text = out ? out : "";
    std::free(out);
    return text;
  }
  // Walks to the closing null entry, so a list that lacks it would be read past its end. A null
  // list gives 0.
  size_t service_count() const {
    size_t n = 0;
    for (core_service_t** s = services; s && *s; ++s) ++n;
    return n;
  }
  size_t server_count() const {
    size_t n = 0;
    for (core_access_server_t** a = servers; a && *a; ++a) ++n;
    return n;
  }
  // Ignores the status number and hands out only the record, or null for a name that isn't there.
  // The record still belongs to this Config and is gone once the lists are replaced or cleaned.
  // Tests that must set a flag on it cast the const away.
  const core_service_t* service(const std::string& name) const {
    core_service_t* found = nullptr;
    getServiceStatusByName(services, name.c_str(), &found);
    return found;
  }
  // Keeps the order of the list, so comparing two results checks the order of the services as well
  // as which ones were kept.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (core_service_t** s = services; s && *s; ++s) out.push_back((*s)->service_name);
    return out;
  }
};

// Makes optional fields comparable with EXPECT_EQ: a std::string can't be built from a null
// pointer, and two absent fields should count as equal.
std::string text_or_null(const char* text) { return text ? text : "(null)"; }

// Owns the root of a parsed document and releases it at the end of the scope. Text that doesn't
// parse gives a null obj, which tests check before going deeper.
struct Json {
  json_object* obj;
  explicit Json(const std::string& text) : obj(json_tokener_parse(text.c_str())) {}
  ~Json() { json_object_put(obj); }
};

// The value found is borrowed from the document, so it must not be released and is valid only as
// long as its Json. A missing key gives null, and json-c gives null for a JSON null too.
json_object* at(json_object* obj, const char* key) {
  json_object* value = nullptr;
  json_object_object_get_ex(obj, key, &value);
  return value;
}
// json-c also renders a number as text, so 8123 and "8123" look the same through this function.
// Where the kind of value matters, the type has to be checked separately.
std::string str(json_object* obj, const char* key) {
  json_object* value = at(obj, key);
  return value ? json_object_get_string(value) : "(absent)";
}

// Two access servers, each listing services of every kind of port.
const char kTwoServers[] = R"({
  "proxy_port": 8123, "proxy_localhost_only": "true",
  "tunnel_access": [
    {"access_name": "A",
     "access_hnip_port": [{"access_hnip": "gw-a1.example.test", "access_port": "443"},
                          {"access_hnip": "gw-a2.example.test", "access_port": 8443}],
     "tunnel_list": [
       {"service_name": "intranet", "masked_hnip": "intranet.example.test", "masked_port": "8443",
        "service_type": "PortF", "portf_port": "9001", "portf_localhost_only": "FALSE",
        "start_mode": "manual", "service_privy": "public"},
       {"service_name": "webmail", "masked_hnip": "mail.example.test", "masked_port": 443,
        "service_type": "proxy", "start_mode": "AUTO", "service_privy": "TRUE",
        "spn": "HTTP/mail.example.test", "realm": "EXAMPLE.TEST", "ticketFetcherURL": "https://kdc.example.test/t"}]},
    {"access_name": "B",
     "access_hnip_port": [{"access_hnip": "gw-b.example.test", "access_port": "4443"}],
     "tunnel_list": [
       {"service_name": "api", "masked_hnip": "api.example.test", "masked_port": "8080", "service_type": "rest"},
       {"service_name": "reports", "masked_hnip": "reports.example.test", "masked_port": "9443",
        "service_type": "portf"}]}]
})";

// Reads the sample once and checks the proxy, the servers with their endpoints, and then each
// service field by field. The sample mixes ports given as text and as numbers, and upper and lower
// case in types and flags, so the comparison also covers how those are normalised.
TEST(TunnelConfig, ReadsServersAndServicesOfEveryPortType) {
  Config c;
  ASSERT_EQ(c.read(kTwoServers), 0);
  EXPECT_EQ(c.proxy.port, 8123);
  // The value 1 is the proxy's local-only setting, here from "true". It is handed on to services
  // of the proxy type, which is why webmail below expects CORE_SERVICE_LOCAL_ONLY without a key of
  // its own.
  EXPECT_EQ(c.proxy.flags, 1);
  EXPECT_EQ(c.proxy.listener, nullptr);

  ASSERT_EQ(c.server_count(), 2u);
  EXPECT_STREQ(c.servers[0]->name, "A");
  ASSERT_NE(c.servers[0]->endpoints, nullptr);
  EXPECT_STREQ(c.servers[0]->endpoints[0]->host, "gw-a1.example.test");
  EXPECT_EQ(c.servers[0]->endpoints[0]->port, 443);
  EXPECT_STREQ(c.servers[0]->endpoints[1]->host, "gw-a2.example.test");
  EXPECT_EQ(c.servers[0]->endpoints[1]->port, 8443);
  // The endpoints are closed by a null entry like the outer lists, so two endpoints mean that
  // index 2 is null.
  EXPECT_EQ(c.servers[0]->endpoints[2], nullptr);
  EXPECT_STREQ(c.servers[1]->name, "B");

  // The services of all servers share one flat list: first those of A in document order, then
  // those of B. Only access_server_name still tells which server a service came from.
  EXPECT_EQ(c.names(), (std::vector<std::string>{"intranet", "webmail", "api", "reports"}));
  // One row for each service of the sample. The flags are compared as a whole, so a bit that is
  // set without reason fails the test just as a missing one does. For example, intranet expects 0
  // because its "FALSE" lifts the local-only flag, "manual" sets no automatic start and "public"
  // sets no privy flag.
  struct Expect {
    const char* name;
    const char* host;
    int32_t port;
    const char* server;
    int32_t type;
    int32_t local_port;
    uint8_t flags;
  } expected[] = {
      {"intranet", "intranet.example.test", 8443, "A", CORE_SERVICE_PORT_FORWARD, 9001, 0},
      // local proxy: its port and reach; "auto" and "TRUE" in any case
      {"webmail", "mail.example.test", 443, "A", CORE_SERVICE_LOCAL_PROXY, 8123,
       CORE_SERVICE_LOCAL_ONLY | CORE_SERVICE_AUTO_START | CORE_SERVICE_PRIVY},
      {"api", "api.example.test", 8080, "B", CORE_SERVICE_REST, 0, 0},
      // port forward without its own keys: port 0 (the system chooses), local only
      {"reports", "reports.example.test", 9443, "B", CORE_SERVICE_PORT_FORWARD, 0, CORE_SERVICE_LOCAL_ONLY},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    const core_service_t* s = c.service(e.name);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->target_host, e.host);
    EXPECT_EQ(s->target_port, e.port);
    EXPECT_STREQ(s->access_server_name, e.server);
    EXPECT_EQ(s->port_type, e.type);
    EXPECT_EQ(s->local_port, e.local_port);
    EXPECT_EQ(s->flags, e.flags);
    // Reading only describes the services; no listener is attached to them.
    EXPECT_EQ(s->listener, nullptr);
  }
  const core_service_t* webmail = c.service("webmail");
  EXPECT_STREQ(webmail->spn, "HTTP/mail.example.test");
  EXPECT_STREQ(webmail->realm, "EXAMPLE.TEST");
  EXPECT_STREQ(webmail->ticket_fetcher_url, "https://kdc.example.test/t");
  EXPECT_EQ(c.service("api")->spn, nullptr);
}

// Written back, every service stands under its own server with the writer's texts; read again,
// the lists are the same, and a service that ran when the session was saved starts by itself.
TEST(TunnelConfig, WritesEachServiceUnderItsServerAndReadsBackTheSame) {
  Config c;
  ASSERT_EQ(c.read(kTwoServers), 0);
  // Running at the time of writing: "auto"; configured "auto" but not running: "manual".
  const_cast<core_service_t*>(c.service("intranet"))->flags |= CORE_SERVICE_STARTED;
  const std::string written = c.write();

  Json doc(written);
  ASSERT_NE(doc.obj, nullptr) << written;
  EXPECT_EQ(str(doc.obj, "proxy_port"), "8123");
  // The value check before this one would pass for a number as well, so the type is needed to show
  // that the port is written as text.
  EXPECT_TRUE(json_object_is_type(at(doc.obj, "proxy_port"), json_type_string));
  EXPECT_EQ(str(doc.obj, "proxy_localhost_only"), "true");
  json_object* access = at(doc.obj, "tunnel_access");
  ASSERT_EQ(json_object_array_length(access), 2u);
  json_object* a = json_object_array_get_idx(access, 0);
  json_object* b = json_object_array_get_idx(access, 1);
  EXPECT_EQ(str(a, "access_name"), "A");
  EXPECT_EQ(str(json_object_array_get_idx(at(a, "access_hnip_port"), 1), "access_port"), "8443");
  json_object* a_list = at(a, "tunnel_list");
  json_object* b_list = at(b, "tunnel_list");
  ASSERT_EQ(json_object_array_length(a_list), 2u);
  ASSERT_EQ(json_object_array_length(b_list), 2u);

  // The writer uses its own spelling instead of the one that was read: "PortF" comes back as
  // "portf" and "FALSE" as "false".
  json_object* intranet = json_object_array_get_idx(a_list, 0);
  EXPECT_EQ(str(intranet, "service_name"), "intranet");
  EXPECT_EQ(str(intranet, "masked_port"), "8443");
  EXPECT_EQ(str(intranet, "service_type"), "portf");
  EXPECT_EQ(str(intranet, "portf_port"), "9001");
  EXPECT_EQ(str(intranet, "portf_localhost_only"), "false");
  EXPECT_EQ(str(intranet, "start_mode"), "auto");
  EXPECT_EQ(str(intranet, "service_privy"), "public");
  // A field that is null in the record is left out of the document, not written as an empty text
  // or a JSON null.
  EXPECT_EQ(str(intranet, "spn"), "(absent)");
  json_object* webmail = json_object_array_get_idx(a_list, 1);
  EXPECT_EQ(str(webmail, "masked_port"), "443");  // a number in, text out
  EXPECT_EQ(str(webmail, "service_type"), "proxy");
  // Webmail's local port is the proxy's 8123, which is already written at the top of the document,
  // so no port of its own appears.
  EXPECT_EQ(str(webmail, "portf_port"), "(absent)");
  EXPECT_EQ(str(webmail, "start_mode"), "manual");
  EXPECT_EQ(str(webmail, "service_privy"), "privy");
  EXPECT_EQ(str(webmail, "realm"), "EXAMPLE.TEST");
  EXPECT_EQ(str(json_object_array_get_idx(b_list, 0), "service_type"), "rest");
  EXPECT_EQ(str(json_object_array_get_idx(b_list, 1), "service_name"), "reports");

  Config again;
  ASSERT_EQ(again.read(written), 0);
  EXPECT_EQ(again.names(), c.names());
  EXPECT_EQ(again.proxy.port, c.proxy.port);
  EXPECT_EQ(again.proxy.flags, c.proxy.flags);
  // Goes by name through both readings. The pointers differ, since each Config holds its own
  // lists, so the records are compared by content.
  for (const std::string& name : c.names()) {
    SCOPED_TRACE(name);
    const core_service_t* before = c.service(name);
    const core_service_t* after = again.service(name);
    EXPECT_STREQ(after->target_host, before->target_host);
    EXPECT_EQ(after->target_port, before->target_port);
    EXPECT_STREQ(after->access_server_name, before->access_server_name);
    EXPECT_EQ(after->port_type, before->port_type);
    EXPECT_EQ(after->local_port, before->local_port);
    EXPECT_EQ(text_or_null(after->spn), text_or_null(before->spn));
    // Only these two flags survive the round trip unchanged. The automatic start is masked out
    // because the writer derives it from the running state: webmail goes in with it and comes back
    // without it.
    EXPECT_EQ(after->flags & (CORE_SERVICE_LOCAL_ONLY | CORE_SERVICE_PRIVY),
              before->flags & (CORE_SERVICE_LOCAL_ONLY | CORE_SERVICE_PRIVY));
    // Intranet was running when written, so it comes back with the automatic start set. The second
    // check shows that the reading itself never marks a service as started.
    EXPECT_EQ((after->flags & CORE_SERVICE_AUTO_START) != 0, (before->flags & CORE_SERVICE_STARTED) != 0);
    EXPECT_EQ(after->flags & CORE_SERVICE_STARTED, 0);
  }
  // Started again after the reading, it is written as it was.
  const_cast<core_service_t*>(again.service("intranet"))->flags |= CORE_SERVICE_STARTED;
  // Compares the whole text. Without the flag set just before, intranet would be written as
  // "manual" and the two documents would differ.
  EXPECT_EQ(again.write(), written);
}

TEST(TunnelConfig, WithoutServicesOrServersOnlyTheProxyIsWritten) {
  Config c;
  ASSERT_EQ(c.read(kTwoServers), 0);
  // The first pass gives servers without services, the second services without servers. Either
  // list missing is enough to leave out "tunnel_access" altogether.
  for (bool drop_services : {true, false}) {
    char* out = nullptr;
    ASSERT_EQ(serialize_tunnel_config(drop_services ? nullptr : c.services, drop_services ? c.servers : nullptr, 0,
                                      7000, &out),
              0);
    // An exact comparison, so it also fixes the order of the keys and the compact form without
    // spaces. The flags argument 0 becomes "false" and the port 7000 becomes text.
    EXPECT_STREQ(out, R"({"proxy_port":"7000","proxy_localhost_only":"false"})");
    std::free(out);
  }
}

// Duplicates: a second server of the same name goes (its services stay with the first); services
// that share a name, or a target host, port and port type, go together.
TEST(TunnelConfig, DuplicatesAreDropped) {
  {
    // Two servers are called A, with one service each. The second A and its endpoint go, but s2
    // has to stay reachable through the first A, both in its access_server_name and in the list
    // that is written back.
    Config c;
    ASSERT_EQ(c.read(R"({"tunnel_access": [
        {"access_name": "A", "access_hnip_port": [{"access_hnip": "first", "access_port": "1"}],
         "tunnel_list": [{"service_name": "s1", "masked_hnip": "h1", "masked_port": "1"}]},
        {"access_name": "A", "access_hnip_port": [{"access_hnip": "second", "access_port": "2"}],
         "tunnel_list": [{"service_name": "s2", "masked_hnip": "h2", "masked_port": "2"}]},
        {"access_name": "a", "tunnel_list": []}]})"),
              0);
    ASSERT_EQ(c.server_count(), 2u);  // names compare exactly: "a" is another server
    EXPECT_STREQ(c.servers[0]->endpoints[0]->host, "first");
    EXPECT_STREQ(c.servers[1]->name, "a");
    EXPECT_EQ(c.servers[1]->endpoints, nullptr);
    EXPECT_EQ(c.names(), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_STREQ(c.service("s2")->access_server_name, "A");
    Json doc(c.write());
    json_object* first = json_object_array_get_idx(at(doc.obj, "tunnel_access"), 0);
    EXPECT_EQ(json_object_array_length(at(first, "tunnel_list")), 2u);
  }
  // Each row gives the list of a single server and the names that must be left. Every member of a
  // clashing group goes, the first one included: with x, y, x only y remains. In the second row 80
  // and "80", and "portf" and "PORTF", count as equal, so x and y both go and z on port 81 stays.
  // In the third, another type or a host that differs in case is enough to keep all three.
  struct Case {
    const char* what;
    const char* list;
    std::vector<std::string> kept;
  } cases[] = {
      {"same name",
       R"([{"service_name": "x", "masked_hnip": "h1", "masked_port": "1"},
           {"service_name": "y", "masked_hnip": "h2", "masked_port": "2"},
           {"service_name": "x", "masked_hnip": "h3", "masked_port": "3", "service_type": "rest"}])",
       {"y"}},
      {"same target and type",
       R"([{"service_name": "x", "masked_hnip": "h", "masked_port": "80", "service_type": "portf"},
           {"service_name": "y", "masked_hnip": "h", "masked_port": 80, "service_type": "PORTF"},
           {"service_name": "z", "masked_hnip": "h", "masked_port": "81", "service_type": "portf"}])",
       {"z"}},
      {"same target, other types",
       R"([{"service_name": "x", "masked_hnip": "h", "masked_port": "80", "service_type": "portf"},
           {"service_name": "y", "masked_hnip": "h", "masked_port": "80", "service_type": "rest"},
           {"service_name": "z", "masked_hnip": "H", "masked_port": "80", "service_type": "portf"}])",
       {"x", "y", "z"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Config c;
    ASSERT_EQ(c.read(std::string(R"({"tunnel_access": [{"access_name": "A", "tunnel_list": )") + k.list + "}]}"),
              0);
    EXPECT_EQ(c.names(), k.kept);
  }
}

TEST(TunnelConfig, LocalProxyReach) {
  // The values are raw JSON, quotes included, and a null pointer leaves the key out. Only "false",
  // in either case shown, opens the proxy beyond the local host; an unknown word such as "no" or a
  // missing key keeps it local.
  const struct {
    const char* value;
    uint8_t flags;
  } cases[] = {{R"("FALSE")", 0}, {R"("false")", 0}, {R"("no")", 1}, {R"("true")", 1}, {nullptr, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value ? k.value : "absent");
    std::string doc = R"({"proxy_port": "3128", )";
    if (k.value) doc += std::string(R"("proxy_localhost_only": )") + k.value + ", ";
    // The service "web" names no service_type and is treated as a local proxy, so it takes both
    // its port 3128 and its reach from the proxy. The port forward "fwd" is there to show that the
    // same key doesn't touch it.
    doc += R"("tunnel_access": [{"access_name": "A", "tunnel_list": [
        {"service_name": "web", "masked_hnip": "w", "masked_port": "80"},
        {"service_name": "fwd", "masked_hnip": "f", "masked_port": "22", "service_type": "portf"}]}]})";
    Config c;
    ASSERT_EQ(c.read(doc), 0);
    EXPECT_EQ(c.proxy.flags, k.flags);
    EXPECT_EQ(c.proxy.port, 3128);
    EXPECT_EQ(c.service("web")->flags & CORE_SERVICE_LOCAL_ONLY, k.flags ? CORE_SERVICE_LOCAL_ONLY : 0);
    EXPECT_EQ(c.service("web")->local_port, 3128);
    // A port forward has a reach of its own.
    EXPECT_EQ(c.service("fwd")->flags & CORE_SERVICE_LOCAL_ONLY, CORE_SERVICE_LOCAL_ONLY);
  }
}

// Documents the reader refuses, and what each leaves of the lists it was given: unchanged, but
// for 77, which leaves the new servers and no services; the proxy is re-read before any refusal
// past the parse.
TEST(TunnelConfig, BadDocumentsAndTheirErrorNumbers) {
  // Ends just after the "tunnel_list" key, so each case adds its own list and the closing
  // brackets. The proxy port 5555 differs from the 8123 of the first reading and so shows whether
  // the proxy was read again.
  const std::string server = R"({"proxy_port": "5555", "tunnel_access": [{"access_name": "N", "tunnel_list": )";
  // One unusable service refuses the whole document, even after a good one, as in "second service
  // bad". A service with an spn also needs a realm that isn't empty. Error 77 is different in
  // kind: each service is well formed, but the two named "s" cancel each other and none is left.
  struct Case {
    const char* what;
    std::string doc;
    int error;
  } cases[] = {
      {"not JSON", "{tunnel", 177},
      {"not an object", "[1, 2]", 177},
      {"entries without services",
       R"({"tunnel_access": [{"access_name": "N"}, {"access_name": "M", "tunnel_list": []}]})", 176},
      {"no service_name", server + R"([{"masked_hnip": "h", "masked_port": "1"}]}]})", 180},
      {"no masked_hnip", server + R"([{"service_name": "s", "masked_port": "1"}]}]})", 180},
      {"masked_port null", server + R"([{"service_name": "s", "masked_hnip": "h", "masked_port": null}]}]})", 180},
      {"second service bad", server + R"([{"service_name": "s", "masked_hnip": "h", "masked_port": "1"},
                                          {"service_name": "t", "masked_hnip": "h"}]}]})",
       180},
      {"spn without realm",
       server + R"([{"service_name": "s", "masked_hnip": "h", "masked_port": "1", "spn": "HTTP/h",
                     "ticketFetcherURL": "u"}]}]})",
       181},
      {"empty realm",
       server + R"([{"service_name": "s", "masked_hnip": "h", "masked_port": "1", "spn": "HTTP/h", "realm": "",
                     "ticketFetcherURL": "u"}]}]})",
       181},
      {"only duplicates", server + R"([{"service_name": "s", "masked_hnip": "h", "masked_port": "1"},
                                       {"service_name": "s", "masked_hnip": "i", "masked_port": "2"}]}]})",
       77},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Config c;
    ASSERT_EQ(c.read(kTwoServers), 0);
    // Keeps the pointers from the good reading. Finding the same pointers after a refusal proves
    // that the lists were neither freed nor replaced by equal copies.
    core_service_t** services = c.services;
    core_access_server_t** servers = c.servers;
    EXPECT_EQ(c.read(k.doc), k.error);
    // The new server N has already taken the place of A and B here, so a caller that gets 77 must
    // not go on using pointers into the old lists.
    if (k.error == 77) {
      EXPECT_EQ(c.services, nullptr);
      ASSERT_EQ(c.server_count(), 1u);
      EXPECT_STREQ(c.servers[0]->name, "N");
    } else {
      EXPECT_EQ(c.services, services);
      EXPECT_EQ(c.servers, servers);
      EXPECT_EQ(c.service_count(), 4u);
    }
    // With 177 the text never became a usable object, so nothing is claimed about the proxy. The
    // 176 document has no "proxy_port" and so resets the port from 8123 to 0; the others carry
    // 5555.
    if (k.error != 177) {
      EXPECT_EQ(c.proxy.port, k.doc.find("5555") != std::string::npos ? 5555 : 0);
    }
  }
}

// What is not a service list changes nothing of the lists.
TEST(TunnelConfig, DocumentsWithoutServicesKeepTheLists) {
  // These all return 0, so success alone doesn't tell a caller that new lists were read. The last
  // one has "tunnel_access" as an object instead of an array and is passed over in the same way.
  for (const char* doc : {"", R"({"proxy_port": "1"})", R"({"tunnel_access": []})", R"({"tunnel_access": {}})"}) {
    SCOPED_TRACE(doc);
    Config c;
    ASSERT_EQ(c.read(kTwoServers), 0);
    core_service_t** services = c.services;
    EXPECT_EQ(c.read(doc), 0);
    EXPECT_EQ(c.services, services);
    EXPECT_EQ(c.server_count(), 2u);
  }
  // Without a document there is nothing to store, so null is accepted for the outputs too.
  EXPECT_EQ(deserialize_tunnel_config(nullptr, nullptr, nullptr, nullptr), 0);
}

// Entries the reader cannot use: a server without a name goes with its services; an endpoint
// without a host or a port goes on its own.
TEST(TunnelConfig, UnusableEntriesAreLeftOut) {
  // The endpoints left out leave no gap: "gw" is the third entry in the document but stands at
  // index 0, followed directly by the closing null.
  Config c;
  ASSERT_EQ(c.read(R"({"tunnel_access": [
      {"tunnel_list": [{"service_name": "orphan", "masked_hnip": "o", "masked_port": "1"}]},
      {"access_name": "A", "access_hnip_port": [{"access_hnip": "no-port"}, {"access_port": "1"},
                                                {"access_hnip": "gw", "access_port": "443"}],
       "tunnel_list": [{"service_name": "s", "masked_hnip": "h", "masked_port": "1"}]}]})"),
            0);
  EXPECT_EQ(c.names(), std::vector<std::string>{"s"});
  ASSERT_EQ(c.server_count(), 1u);
  ASSERT_NE(c.servers[0]->endpoints[0], nullptr);
  EXPECT_STREQ(c.servers[0]->endpoints[0]->host, "gw");
  EXPECT_EQ(c.servers[0]->endpoints[1], nullptr);

  // The document does list a service, but it goes with its nameless server, so the result is 77.
  // Error 176 is for documents whose entries list no services in the first place.
  Config only_orphans;
  EXPECT_EQ(only_orphans.read(R"({"tunnel_access": [
      {"tunnel_list": [{"service_name": "orphan", "masked_hnip": "o", "masked_port": "1"}]}]})"),
            77);
  EXPECT_EQ(only_orphans.services, nullptr);
}

TEST(TunnelConfig, NumbersFromTextOrNumber) {
  // Text is read up to the first character that isn't a digit, so "80x" gives 80 and "x80" gives
  // 0. The long number doesn't fit the 32-bit port field and becomes 0 instead of being cut down
  // or set to the largest value.
  const struct {
    const char* value;
    int32_t port;
  } cases[] = {{"8443", 8443}, {R"("8443")", 8443}, {R"("80x")", 80}, {R"("x80")", 0}, {R"("99999999999")", 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    Config c;
    ASSERT_EQ(c.read(std::string(R"({"tunnel_access": [{"access_name": "A", "tunnel_list": [
        {"service_name": "s", "masked_hnip": "h", "masked_port": )") + k.value + "}]}]}"),
              0);
    EXPECT_EQ(c.services[0]->target_port, k.port);
  }
}

// The result is 0 for a name not found, 1 for a service that isn't running and 2 for one that is.
// The record is optional: passing null for it still gives the status. A null list or a null name
// counts as not found.
TEST(TunnelConfig, StatusByName) {
  Config c;
  ASSERT_EQ(c.read(kTwoServers), 0);
  core_service_t* out = nullptr;
  EXPECT_EQ(getServiceStatusByName(c.services, "api", &out), 1);
  EXPECT_EQ(out, c.services[2]);
  c.services[2]->flags |= CORE_SERVICE_STARTED;
  EXPECT_EQ(getServiceStatusByName(c.services, "api", nullptr), 2);
  out = nullptr;
  EXPECT_EQ(getServiceStatusByName(c.services, "API", &out), 0);  // names compare exactly
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(getServiceStatusByName(nullptr, "api", &out), 0);
  EXPECT_EQ(getServiceStatusByName(c.services, nullptr, &out), 0);
}

// The clean-up may be repeated on pointers it has already emptied, and either argument may be
// null. The destructor of Config relies on this when it runs after the test's own call.
TEST(TunnelConfig, CleanUpEmptiesBoth) {
  Config c;
  ASSERT_EQ(c.read(kTwoServers), 0);
  EXPECT_EQ(clean_tunnel_config(&c.services, &c.servers), 0);
  EXPECT_EQ(c.services, nullptr);
  EXPECT_EQ(c.servers, nullptr);
  EXPECT_EQ(clean_tunnel_config(&c.services, nullptr), 0);
  EXPECT_EQ(clean_tunnel_config(nullptr, nullptr), 0);
}

}  // namespace
