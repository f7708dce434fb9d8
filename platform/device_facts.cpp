/*
 * Collects facts about the machine from sysfs, procfs, system calls and files under /etc, and
 * joins some of them into a list of named values for a report. The single readers signal an
 * unknown fact with an empty string or -1 instead of an error, and the report relies on this to
 * leave such entries out. Nothing is cached, so a repeated call reads its sources again.
 */
#include "platform/device_facts.h"

#include "platform/key_value_file.h"
#include "platform/platform_root.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

// "key<blanks>: value" lines of /proc/cpuinfo and /proc/meminfo.
bool split_colon_line(const std::string& line, std::string* key, std::string* value) {
  // Splits at the first colon, so a value may contain further colons.
  size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  *key = platform_trim(line.substr(0, colon));
  *value = platform_trim(line.substr(colon + 1));
  return true;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string platform_dmi_value(const std::string& name) {
  // A slash could lead the path out of the DMI directory, so such names count as unknown.
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  return platform_read_line("/sys/class/dmi/id/" + name);
}

std::string platform_cpu_model() {
  std::string text;
  if (!platform_read_file("/proc/cpuinfo", &text)) return std::string();
  std::istringstream in(text);
  std::string line, key, value;
  while (std::getline(in, line)) {
    // The file repeats this line for each logical processor; the first one with a value is enough.
    if (split_colon_line(line, &key, &value) && key == "model name" && !value.empty()) return value;
  }
  return std::string();
}

long platform_cpuinfo_processor_count() {
  std::string text;
  if (!platform_read_file("/proc/cpuinfo", &text)) return -1;
  std::istringstream in(text);
  std::string line, key, value;
  long count = 0;
  while (std::getline(in, line)) {
    if (split_colon_line(line, &key, &value) && key == "processor") ++count;
  }
  // No "processor" line at all counts as unknown, not as zero processors.
  return count > 0 ? count : -1;
}

long long platform_memory_total_bytes() {
  std::string text;
  if (!platform_read_file("/proc/meminfo", &text)) return -1;
  std::istringstream in(text);
  std::string line, key, value;
  while (std::getline(in, line)) {
    if (!split_colon_line(line, &key, &value) || key != "MemTotal") continue;
    char* end = nullptr;
    long long kb = std::strtoll(value.c_str(), &end, 10);
    // Parsing stops at the blank before "kB", so only a missing number is refused, not trailing
    // text. The upper limit keeps the multiplication by 1024 from overflowing and also catches the
    // LLONG_MAX that strtoll returns for a number too large.
    if (end == value.c_str() || kb <= 0 || kb > LLONG_MAX / 1024) return -1;
    return kb * 1024;
  }
  return -1;
}

long platform_online_processors() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : -1;
}

std::string platform_host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte stays out of reach and zero, so the name is terminated even if it gets cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::string();
  return buf;
}

std::string platform_pretty_host_name() { return platform_key_value("/etc/machine-info", "PRETTY_HOSTNAME"); }

std::string platform_machine_id() {
  std::string id = platform_read_line("/etc/machine-id");
  // Anything but exactly 32 hexadecimal digits gives an empty result, so callers never see a
  // partial ID.
  if (id.size() != 32) return std::string();
  for (char c : id)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
  return id;
}

std::vector<std::pair<std::string, std::string>> platform_hardware_overview() {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&out](const char* key, const std::string& value) {
    // Unknown facts are dropped here, so readers of the list must expect missing keys.
    if (!value.empty()) out.emplace_back(key, value);
  };
  add("machine_name", platform_dmi_value("product_name"));
  add("machine_model", platform_dmi_value("product_version"));
  add("machine_vendor", platform_dmi_value("sys_vendor"));
  add("cpu_type", platform_cpu_model());
  long processors = platform_cpuinfo_processor_count();
  if (processors > 0) add("number_processors", std::to_string(processors));
  long long memory = platform_memory_total_bytes();
  if (memory > 0) {
    // The report gives whole gigabytes, rounded to the nearest one (at least 1).
    long long gb = (memory + (1LL << 29)) >> 30;
    // With 16266540 kB, the 16656936960 bytes plus half a gigabyte shift down to 16; 300 MB would
    // shift down to 0 and is shown as 1.
    add("physical_memory", std::to_string(gb > 0 ? gb : 1) + " GB");
  }
  add("boot_rom_version", platform_dmi_value("bios_version"));
  add("serial_number", platform_dmi_value("product_serial"));
  // Upper case gives one spelling whatever case the firmware value is read in.
  add("platform_UUID", upper(platform_dmi_value("product_uuid")));
  return out;
}
