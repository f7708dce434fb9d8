// The name servers of the runtime's resolver: the application's list (set from any thread), the
// system's list read through a c-ares channel made for that purpose, and the built-in public
// resolvers of the shared settings, joined in that order without repeated IPv4 servers.
#include "vunt/vunt_internal.h"

#include "base/pellar/core_settings.h"

#include <ares.h>
#include <event2/dns.h>
#include <event2/util.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace {

std::string address_text(int family, const void* addr) {
  char text[INET6_ADDRSTRLEN] = {0};
  // An empty string stands for an address that could not be converted; add_system_servers skips
  // such entries.
  if (!inet_ntop(family, addr, text, sizeof(text))) return std::string();
  return text;
}

vunt_dns_server_t make_server(int family, const std::string& address, uint16_t port) {
  // Port 0 means that none was given, and the text is then the bare address. With port 5353 it
  // becomes a.b.c.d:5353 or [v6]:5353; the brackets keep the colons of an IPv6 address apart from
  // the port. The address field stays without the port, for comparing servers.
  vunt_dns_server_t server{family, address, port, address};
  if (port != 0) {
    server.text = family == AF_INET6 ? "[" + address + "]:" + std::to_string(port) : address + ":" + std::to_string(port);
  }
  return server;
}

// The system's servers in the order c-ares reports them (c-ares reads the same resolver
// configuration file as the resolver base). c-ares 1.18: ares_init_options with the file's path,
// then ares_get_servers_ports.
void add_system_servers(std::vector<vunt_dns_server_t>* list) {
  std::string path = intern_resolv_conf_path();
  ares_channel channel = nullptr;
  struct ares_options options;
  std::memset(&options, 0, sizeof(options));
  // c-ares wants a writable char pointer, hence the local string, which has to stay alive during
  // the init call. The option mask makes c-ares look at this field.
  options.resolvconf_path = &path[0];
  // The list may already hold the application's servers, so the growth and not the size tells
  // whether the system added any.
  size_t before = list->size();
  // A failure of either c-ares call adds nothing and is not passed on; the caller still has the
  // other sources.
  if (ares_init_options(&channel, &options, ARES_OPT_RESOLVCONF) == ARES_SUCCESS) {
    struct ares_addr_port_node* servers = nullptr;
    if (ares_get_servers_ports(channel, &servers) == ARES_SUCCESS) {
      for (struct ares_addr_port_node* node = servers; node; node = node->next) {
        const void* addr = node->family == AF_INET ? static_cast<const void*>(&node->addr.addr4)
                                                   : static_cast<const void*>(&node->addr.addr6);
        if (node->family != AF_INET && node->family != AF_INET6) continue;
        std::string text = address_text(node->family, addr);
        if (text.empty()) continue;
        list->push_back(make_server(node->family, text, static_cast<uint16_t>(node->udp_port)));
      }
      // The nodes are c-ares memory and are freed with its own function; the texts were copied
      // into the list before.
      ares_free_data(servers);
    }
    ares_destroy(channel);
  }
  VUNT_LOG(list->size() > before ? "System DNS server list added." : "System DNS server list empty.");
}

}  // namespace

std::string intern_resolv_conf_path(void) { return core_setting_string("vunt_resolv_conf"); }

bool intern_parse_dns_server(const char* text, vunt_dns_server_t* out) {
  // out is written only when the result is true. Addresses are converted to binary and back, so
  // different spellings of one IPv6 address end up as the same text.
  if (!text || !*text || !out) return false;
  unsigned char buf[sizeof(struct in6_addr)];
  if (inet_pton(AF_INET, text, buf) == 1) {
    *out = make_server(AF_INET, address_text(AF_INET, buf), 0);
    return true;
  }
  if (inet_pton(AF_INET6, text, buf) == 1) {
    *out = make_server(AF_INET6, address_text(AF_INET6, buf), 0);
    return true;
  }
  // "a.b.c.d:port" and "[v6]:port": a resolver of one's own on another port.
  struct sockaddr_storage ss;
  // The length is the buffer's capacity on the way in and the size of the parsed address on the
  // way out.
  int len = sizeof(ss);
  std::memset(&ss, 0, sizeof(ss));
  if (evutil_parse_sockaddr_port(text, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) return false;
  if (ss.ss_family == AF_INET) {
    // The parsed port is in network byte order, while make_server prints it as a plain number,
    // hence the ntohs.
    const sockaddr_in* a4 = reinterpret_cast<const sockaddr_in*>(&ss);
    *out = make_server(AF_INET, address_text(AF_INET, &a4->sin_addr), ntohs(a4->sin_port));
    return true;
  }
  if (ss.ss_family == AF_INET6) {
    const sockaddr_in6* a6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    *out = make_server(AF_INET6, address_text(AF_INET6, &a6->sin6_addr), ntohs(a6->sin6_port));
    return true;
  }
  return false;
}

void vunt_set_dns_server_list(vunt_runtime_t* runtime, const char* const* servers) {
  // Replaces the whole list; a null or empty array clears it. The input ends at the first null
  // pointer or empty string, so entries after an empty one are ignored.
  if (!runtime || !runtime->dns_lock) return;
  int count = 0;
  while (servers && servers[count] && servers[count][0] != '\0') ++count;

  char** copies = nullptr;
  if (count > 0) {
    // The extra zeroed slot leaves the stored array null-terminated, for readers that do not use
    // the count.
    copies = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (!copies) {
      count = 0;
    } else {
      for (int i = 0; i < count; ++i) {
        copies[i] = strdup(servers[i]);
        if (!copies[i]) {
          // A half-copied list is never installed: the copies made so far are freed and the
          // runtime gets an empty list.
          for (int j = i - 1; j >= 0; --j) std::free(copies[j]);
          std::free(copies);
          copies = nullptr;
          count = 0;
          break;
        }
      }
    }
  }
  if (count == 0) VUNT_LOG("App DNS server list empty.");

  char** old = nullptr;
  int old_count = 0;
  {
    // Only the pointer and count are swapped under the lock; copying came before and freeing comes
    // after, so readers wait as briefly as possible.
    std::lock_guard<std::mutex> guard(*runtime->dns_lock);
    old = runtime->dns_servers;
    old_count = runtime->dns_server_count;
    runtime->dns_servers = copies;
    runtime->dns_server_count = count;
  }
  if (old) {
    for (int i = old_count - 1; i >= 0; --i) std::free(old[i]);
    std::free(old);
  }
}

int vunt_get_dns_server_list(vunt_runtime_t* runtime, char*** out_servers) {
  if (!runtime || !runtime->dns_lock) return 0;
  std::lock_guard<std::mutex> guard(*runtime->dns_lock);
  // This is the runtime's own array, not a copy: the caller must not free it, and the next
  // vunt_set_dns_server_list call releases it. Without a runtime or lock the result is 0 and
  // out_servers stays unwritten.
  if (out_servers) *out_servers = runtime->dns_servers;
  return runtime->dns_server_count;
}

std::vector<vunt_dns_server_t> intern_get_dns_server_list(vunt_runtime_t* runtime) {
  VUNT_LOG("Fetching DNS list");
  std::vector<vunt_dns_server_t> list;

  // The strings are copied under the lock so that parsing and the reading of the system's
  // configuration run without it. Entries that do not parse are left out.
  std::vector<std::string> application;
  if (runtime && runtime->dns_lock) {
    std::lock_guard<std::mutex> guard(*runtime->dns_lock);
    for (int i = 0; i < runtime->dns_server_count; ++i) application.emplace_back(runtime->dns_servers[i]);
  }
  for (const std::string& text : application) {
    vunt_dns_server_t server;
    if (intern_parse_dns_server(text.c_str(), &server)) list.push_back(server);
  }

  add_system_servers(&list);

  VUNT_LOG("Add default DNS servers");
  for (const std::string& text : core_setting_list("dns_public_resolvers")) {
    vunt_dns_server_t server;
    if (intern_parse_dns_server(text.c_str(), &server)) list.push_back(server);
  }

  // A server listed twice would only be asked twice as often; IPv6 entries are kept as they are.
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].family != AF_INET) continue;
    // The earlier entry wins, so the application's servers keep their place ahead of the system's
    // and the built-in ones. After an erase the next entry has moved into slot j, so j stays.
    // Ports must match too: a.b.c.d without a port (0) and a.b.c.d:53 remain two entries.
    for (size_t j = i + 1; j < list.size();) {
      if (list[j].family == AF_INET && list[j].address == list[i].address && list[j].port == list[i].port) {
        list.erase(list.begin() + static_cast<long>(j));
      } else {
        ++j;
      }
    }
  }

  std::string joined;
  for (const vunt_dns_server_t& server : list) joined += server.text + "|";
  VUNT_LOG("DNS Server list - <%s>", joined.c_str());
  VUNT_LOG("Done Fetching DNS list");
  return list;
}

void libevent_nameserver_ip_add(vunt_runtime_t* runtime, const std::vector<vunt_dns_server_t>& servers) {
  // Servers are added in list order, and one that is refused does not stop the rest.
  if (!runtime->dns_base) return;
  for (const vunt_dns_server_t& server : servers) {
    // The resolver itself skips a server it already has.
    int rc = evdns_base_nameserver_ip_add(runtime->dns_base, server.text.c_str());
    if (rc != 0 && rc != 3) VUNT_LOG("DNS server %s not added (%d)", server.text.c_str(), rc);
  }
}
