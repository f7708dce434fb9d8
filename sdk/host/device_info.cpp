/*
 * Gathers facts about the host from the platform helpers and serialises them as a JSON
 * fingerprint, in two forms. The compact form starts from the hardware overview, then writes its
 * fixed members over it with their values in Base64; the indented form has plain values and no
 * overview. A fact that cannot be found travels as an empty string, and the member setters turn
 * that into an absent member. Nothing is cached here, so building a fingerprint asks the platform
 * helpers again. The JSON object lives only within one build, and callers get a string of their
 * own.
 */
#include "sdk/host/device_info.h"

#include "base/crypto/crypto_digest.h"
#include "base/pellar/core_settings.h"
#include "base/pellar/pellar.h"
#include "platform/device_facts.h"
#include "platform/locale_facts.h"
#include "platform/network_facts.h"
#include "platform/os_facts.h"
#include "platform/random_uuid.h"

#include <json-c/json.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The caller picks the field by a pointer to member, such as &platform_uname_t::machine, so one
// helper serves several getters. A failed lookup gives an empty string.
std::string uname_field(std::string platform_uname_t::*field) {
  platform_uname_t u;
  if (!platform_uname(&u)) return std::string();
  return u.*field;
}

// Interfaces whose address names the device, in order of preference: a tunnel first, then the
// interface of the default route, then the usual wired and wireless names.
std::vector<std::string> preferred_address_keys() {
  std::vector<std::string> names = {"tun0"};
  std::string route = platform_default_route_interface();
  // Without a default route the name is skipped, as it would only yield the useless keys "/ipv4"
  // and "/ipv6". A route over eth0 or wlan0 puts that name in the list twice, which is harmless:
  // the lookup stops at the first match.
  if (!route.empty()) names.push_back(route);
  names.push_back("eth0");
  names.push_back("wlan0");
  std::vector<std::string> keys;
  for (const std::string& n : names) {
    keys.push_back(n + "/ipv4");
    keys.push_back(n + "/ipv6");
  }
  return keys;
}

// The object takes ownership of the new string, so there is nothing to release here. Adding a name
// that is already present replaces its value.
void set_text(json_object* obj, const char* name, const std::string& value) {
  json_object_object_add(obj, name, json_object_new_string_len(value.data(), static_cast<int>(value.size())));
}

// Sets the member to the Base64 of the fact, or leaves it out when the fact is empty.
void set_encoded(json_object* obj, const char* name, const std::string& fact) {
  if (fact.empty()) {
    // The delete matters when the hardware overview has already put a member of this name in the
    // object: it goes too, rather than standing in for the missing fact.
    json_object_object_del(obj, name);
    return;
  }
  // With 8 cores, for example, the fact "8" is stored as "OA==".
  set_text(obj, name, DeviceInfo::base64EncodedString(fact));
}

void set_plain(json_object* obj, const char* name, const std::string& fact) {
  if (fact.empty()) {
    json_object_object_del(obj, name);
    return;
  }
  set_text(obj, name, fact);
}

// The serialised text belongs to the JSON object and dies with it, so it is copied out here.
// Callers must do this before json_object_put.
std::string to_text(json_object* obj, int flags) {
  const char* text = json_object_to_json_string_ext(obj, flags);
  return text ? std::string(text) : std::string();
}

// A count of zero or less becomes empty text, so the member is left out instead of reporting a
// nonsensical number.
std::string cores_text() {
  long n = DeviceInfo::numberofCores();
  return n > 0 ? std::to_string(n) : std::string();
}

}  // namespace

std::string DeviceInfo::deviceName() { return platform_host_name(); }

std::string DeviceInfo::systemVersion() { return platform_os_version_triplet(); }

std::string DeviceInfo::operatingSystemVersion() { return platform_os_release_value("PRETTY_NAME"); }

std::string DeviceInfo::localizedName() {
  std::string pretty = platform_pretty_host_name();
  return pretty.empty() ? platform_host_name() : pretty;
}

long DeviceInfo::numberofCores() { return platform_online_processors(); }

long long DeviceInfo::physicalMemory() { return platform_memory_total_bytes(); }

std::string DeviceInfo::GetUUID() { return platform_random_uuid(); }

std::string DeviceInfo::getDeveloperDeviceModel() { return platform_dmi_value("product_name"); }

std::string DeviceInfo::getMACAddress() { return platform_primary_mac_address(); }

std::string DeviceInfo::getSerialNumber() {
  std::string serial = platform_dmi_value("product_serial");
  if (!serial.empty()) return serial;
  std::string machine_id = platform_machine_id();
  if (machine_id.empty()) return std::string();
  const std::string key = core_setting_string("machine_id_hash_key");
  unsigned char* mac = nullptr;
  uint32_t mac_len = 0;
  if (digest_HMAC("SHA-256", reinterpret_cast<const unsigned char*>(key.data()), static_cast<int32_t>(key.size()),
                  reinterpret_cast<const unsigned char*>(machine_id.data()),
                  static_cast<int32_t>(machine_id.size()), &mac, &mac_len) != 0 ||
      !mac || mac_len < 16) {
    std::free(mac);
    return std::string();
  }
  char* hex = hexify(mac, 16);
  std::free(mac);
  std::string out = hex ? hex : "";
  std::free(hex);
  // toupper is undefined for negative values other than EOF, hence the detour through unsigned
  // char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Turns an overview key into a member name: underscores and spaces vanish, the letter after one is
// raised and the others are lowered. "model_NAME" becomes "ModelName", and "number_processors"
// becomes "NumberProcessors", which the last step renames to "NumberOfProcessors".
std::string hardwareOverviewMemberName(const std::string& key) {
  std::string name;
  bool start = true;
  for (char c : key) {
    if (c == '_' || c == ' ') {
      start = true;
      continue;
    }
    unsigned char u = static_cast<unsigned char>(c);
    name.push_back(static_cast<char>(start ? std::toupper(u) : std::tolower(u)));
    start = false;
  }
  if (name == "NumberProcessor" || name == "NumberProcessors") name = "NumberOfProcessors";
  return name;
}

std::vector<std::pair<std::string, std::string>> DeviceInfo::getSystemProfilingFormatted() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : platform_hardware_overview())
    out.emplace_back(hardwareOverviewMemberName(entry.first), base64EncodedString(entry.second));
  return out;
}

std::string DeviceInfo::country() { return platform_locale_id(); }

std::string DeviceInfo::timeZone() { return platform_time_zone(); }

std::string DeviceInfo::getSystemMachineName() { return uname_field(&platform_uname_t::machine); }

std::string DeviceInfo::getInternalKernelNameAndVersion() { return uname_field(&platform_uname_t::version); }

std::string DeviceInfo::getOSVersionBuild() {
  std::string build = platform_os_release_value("BUILD_ID");
  return build.empty() ? platform_kernel_release() : build;
}

std::map<std::string, std::string> DeviceInfo::getIPAddresses() { return platform_interface_addresses(); }

std::string DeviceInfo::getIPAddress() {
  const std::map<std::string, std::string> addresses = getIPAddresses();
  // The preference order drives the search, not the map's own order: with addresses on both tun0
  // and eth0, the one on tun0 wins, and IPv4 is tried before IPv6 on the same interface.
  for (const std::string& key : preferred_address_keys()) {
    auto it = addresses.find(key);
    if (it != addresses.end()) return it->second;
  }
  return "0.0.0.0";
}

std::string DeviceInfo::base64EncodedString(const std::string& text) {
  if (text.empty()) return std::string();
  size_t len = 0;
  char* encoded = base64_encode(&len, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::string out = encoded ? std::string(encoded, len) : std::string();
  std::free(encoded);
  return out;
}

// The order of the tests matters: the general "arm" prefix comes last, or it would swallow the
// versioned names. "i686" gives "x86", "armv7l" gives "ARMV7" and "armv5tel" falls through to
// "ARM". An unknown machine gives an empty string, so the fingerprint has no Architecture member.
std::string cpuArchOfMachine(const std::string& m) {
  if (m == "x86_64" || m == "amd64") return "x86_64";
  if (m.size() == 4 && m[0] == 'i' && m.compare(2, 2, "86") == 0) return "x86";
  if (m == "aarch64" || m == "arm64" || m.rfind("armv8", 0) == 0) return "ARMV8";
  if (m.rfind("armv7", 0) == 0) return "ARMV7";
  if (m.rfind("armv6", 0) == 0) return "ARMV6";
  if (m.rfind("arm", 0) == 0) return "ARM";
  return std::string();
}

std::string DeviceInfo::getCPUArch() { return cpuArchOfMachine(getSystemMachineName()); }

std::string DeviceInfo::getDeviceFingerPrintWithAppName(const std::string& appName, const std::string& appVersion,
                                                         double /*latitude*/, double /*longitude*/,
                                                         double /*altitude*/) {
  json_object* fp = json_object_new_object();
  if (!fp) return std::string();
  // The overview goes in first so that the fixed members below win when names collide. A key
  // "serial_number", for instance, becomes "SerialNumber" and is then replaced or removed by the
  // line for that member.
  for (const auto& member : getSystemProfilingFormatted()) set_text(fp, member.first.c_str(), member.second);

  // Platform is written as plain text even in this encoded form, and stays present when the
  // setting is empty.
  set_text(fp, "Platform", core_setting_string("fingerprint_platform"));
  set_encoded(fp, "DeviceName", deviceName());
  set_encoded(fp, "OsVersion", systemVersion());
  set_encoded(fp, "LocalizedName", localizedName());
  set_encoded(fp, "NumberofCores", cores_text());
  set_encoded(fp, "Country", country());
  set_encoded(fp, "TimeZone", timeZone());
  set_encoded(fp, "DeviceUUID", GetUUID());
  set_encoded(fp, "AppName", appName);
  set_encoded(fp, "AppVersion", appVersion);
  set_encoded(fp, "SystemMachineName", getSystemMachineName());
  set_encoded(fp, "KernelInfo", getInternalKernelNameAndVersion());
  set_encoded(fp, "OSVersionBuild", getOSVersionBuild());
  set_encoded(fp, "DeveloperDeviceModel", getDeveloperDeviceModel());
  set_encoded(fp, "IPAddress", getIPAddress());
  set_encoded(fp, "SerialNumber", getSerialNumber());
  set_encoded(fp, "PrimaryMACAddress", getMACAddress());
  set_encoded(fp, "Architecture", getCPUArch());

  std::string text = to_text(fp, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(fp);
  return text;
}

std::string DeviceInfo::getDeviceFingerPrintWithoutEncodingWithAppIdentifier(const std::string& appIdentifier) {
  json_object* fp = json_object_new_object();
  if (!fp) return std::string();
  set_text(fp, "Platform", core_setting_string("fingerprint_platform"));
  set_plain(fp, "DeviceName", deviceName());
  set_plain(fp, "OsVersion", systemVersion());
  set_plain(fp, "LocalizedName", localizedName());
  set_plain(fp, "NumberofCores", cores_text());
  set_plain(fp, "Country", country());
  set_plain(fp, "TimeZone", timeZone());
  set_plain(fp, "DeviceUUID", GetUUID());
  // This form identifies the application by one identifier, where the encoded form carries AppName
  // and AppVersion.
  set_plain(fp, "AppIdentifier", appIdentifier);
  set_plain(fp, "SystemMachineName", getSystemMachineName());
  set_plain(fp, "KernelInfo", getInternalKernelNameAndVersion());
  set_plain(fp, "OSVersionBuild", getOSVersionBuild());
  set_plain(fp, "DeveloperDeviceModel", getDeveloperDeviceModel());
  set_plain(fp, "IPAddress", getIPAddress());
  set_plain(fp, "SerialNumber", getSerialNumber());
  set_plain(fp, "PrimaryMACAddress", getMACAddress());
  std::string text = to_text(fp, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(fp);
  return text;
}
