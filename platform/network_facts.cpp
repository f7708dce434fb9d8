/*
 * Gathers interface facts from getifaddrs, the kernel's route table and the per-interface entries
 * under /sys. The primary hardware address joins the last two: the default route's interface is
 * tried first, then a sorted scan of the interfaces. Route and /sys lookups go through the
 * platform root, while getifaddrs reports the live system whatever the root is.
 */
#include "platform/network_facts.h"

#include "platform/platform_root.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A usable hardware address: six colon-separated pairs of hexadecimal digits, not all zero.
bool usable_mac(const std::string& mac) {
  // Six pairs and five colons make 17 characters, which puts the colons at indexes 2, 5, 8, 11 and
  // 14, where i % 3 is 2.
  if (mac.size() != 17) return false;
  bool nonzero = false;
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i % 3 == 2) {
      if (mac[i] != ':') return false;
    } else {
      if (!std::isxdigit(static_cast<unsigned char>(mac[i]))) return false;
      if (mac[i] != '0') nonzero = true;
    }
  }
  return nonzero;
}

std::string interface_mac(const std::string& name) {
  // The name becomes one segment of a path, so an empty name, one with a "/" or one starting with
  // "." is refused before the path is built.
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return std::string();
  std::string mac = lower(platform_read_line("/sys/class/net/" + name + "/address"));
  return usable_mac(mac) ? mac : std::string();
}

}  // namespace

std::map<std::string, std::string> platform_interface_addresses() {
  std::map<std::string, std::string> out;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs may list an entry without an address, so the null check has to come before
    // sa_family is read.
    if (it->ifa_flags == 0 || !it->ifa_addr || !it->ifa_name) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const char* family = nullptr;
    if (it->ifa_addr->sa_family == AF_INET) {
      auto* a = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
      if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) family = "ipv4";
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      auto* a = reinterpret_cast<const struct sockaddr_in6*>(it->ifa_addr);
      if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) family = "ipv6";
    }
    if (family) out[std::string(it->ifa_name) + "/" + family] = text;
  }
  ::freeifaddrs(list);
  return out;
}

std::string platform_default_route_interface_in(const std::string& route_table) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, hexadecimal fields.
  std::istringstream in(route_table);
  std::string line;
  std::getline(in, line);  // header
  std::string best;
  long best_metric = LONG_MAX;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    // Only the first eight fields are needed; a line with fewer is skipped, and the later columns
    // are ignored.
    if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    if (dest != "00000000" || mask != "00000000") continue;
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (!(f & 0x1)) continue;  // RTF_UP
    long m = std::strtol(metric.c_str(), nullptr, 10);
    // The strict comparison keeps the earlier line on a tie: metrics 600, 100, 100 select the
    // second route.
    if (m < best_metric) {
      best_metric = m;
      best = iface;
    }
  }
  return best;
}

std::string platform_default_route_interface() {
  std::string table;
  if (!platform_read_file("/proc/net/route", &table)) return std::string();
  return platform_default_route_interface_in(table);
}

std::string platform_primary_mac_address() {
  // With no default route, or one through an interface without a usable hardware address, this is
  // empty and the scan below decides.
  std::string mac = interface_mac(platform_default_route_interface());
  if (!mac.empty()) return mac;

  std::vector<std::string> names;
  if (DIR* dir = ::opendir(platform_path("/sys/class/net").c_str())) {
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name.empty() || name[0] == '.' || name == "lo") continue;
      names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir promises no order, so sorting makes the choice the same from one call to the next.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Type 1 is Ethernet (ARPHRD_ETHER), which covers wired and wireless adapters.
    if (platform_read_line("/sys/class/net/" + name + "/type") != "1") continue;
    mac = interface_mac(name);
    if (!mac.empty()) return mac;
  }
  return std::string();
}
