// Hardware and host facts of the machine, read from the firmware tables (/sys/class/dmi/id),
// /proc/cpuinfo, /proc/meminfo, /etc/machine-id and /etc/machine-info. Every text is empty and
// every number -1 when the fact cannot be read. Stateless; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One value of the firmware table, e.g. "product_name", "product_serial" (readable by root
// only), "product_uuid", "sys_vendor", "bios_version".
std::string platform_dmi_value(const std::string& name);

// The first "model name" of /proc/cpuinfo.
std::string platform_cpu_model();
// The number of "processor" entries of /proc/cpuinfo.
long platform_cpuinfo_processor_count();
// MemTotal of /proc/meminfo in bytes.
long long platform_memory_total_bytes();
// Processors online (sysconf).
long platform_online_processors();

// The host name (gethostname).
std::string platform_host_name();
// PRETTY_HOSTNAME of /etc/machine-info.
std::string platform_pretty_host_name();
// The 32 hexadecimal digits of /etc/machine-id. The id must not be sent anywhere as it is.
std::string platform_machine_id();

// The hardware overview: the facts above as {key, text} pairs with the keys of the hardware
// report ("machine_name", "machine_model", "machine_vendor", "cpu_type", "number_processors",
// "physical_memory", "boot_rom_version", "serial_number", "platform_UUID"), each present only
// when its fact could be read.
std::vector<std::pair<std::string, std::string>> platform_hardware_overview();
