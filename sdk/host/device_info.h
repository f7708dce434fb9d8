// Facts of this device for the fingerprint the core sends to the gateway. A class without
// instances; every operation reads its fact afresh from the platform layer and keeps no state,
// so any thread may call it. Texts are empty (numbers -1) when the fact cannot be read.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class DeviceInfo {
 public:
  DeviceInfo() = delete;

  static std::string deviceName();              // host name
  static std::string systemVersion();           // "major.minor.patch"
  static std::string operatingSystemVersion();  // the distribution's display name
  static std::string localizedName();           // pretty host name, else the host name
  static long numberofCores();                  // processors online
  static long long physicalMemory();            // bytes
  static std::string GetUUID();                 // a new random UUID, upper case
  static std::string getDeveloperDeviceModel(); // the firmware's product name
  static std::string getMACAddress();           // primary interface, "aa:bb:cc:dd:ee:ff"
  // The firmware's serial number; where the firmware gives none (or only root may read it), a
  // keyed hash of the machine id stands in, so the raw id never leaves the machine.
  static std::string getSerialNumber();
  // The hardware-overview members: {member name, Base64 of the value}.
  static std::vector<std::pair<std::string, std::string>> getSystemProfilingFormatted();
  static std::string country();                         // locale identifier
  static std::string timeZone();                        // time-zone name
  static std::string getSystemMachineName();            // uname machine
  static std::string getInternalKernelNameAndVersion(); // uname version
  static std::string getOSVersionBuild();               // distribution build, else kernel release
  static std::string getIPAddress();                    // preferred address, else "0.0.0.0"
  static std::map<std::string, std::string> getIPAddresses();
  static std::string base64EncodedString(const std::string& text);
  static std::string getCPUArch();

  // The fingerprint JSON (compact): hardware overview, then the device members; every value
  // but "Platform" Base64-encoded; a member whose fact cannot be read is left out. Latitude,
  // longitude and altitude are not used.
  static std::string getDeviceFingerPrintWithAppName(const std::string& appName, const std::string& appVersion,
                                                     double latitude, double longitude, double altitude);
  // The same facts unencoded, pretty-printed, with "AppIdentifier".
  static std::string getDeviceFingerPrintWithoutEncodingWithAppIdentifier(const std::string& appIdentifier);
};

// The member name of a hardware-overview key: words split at "_", each capitalised, joined
// ("number_processors" gives "NumberOfProcessors", "platform_UUID" gives "PlatformUuid").
std::string hardwareOverviewMemberName(const std::string& key);

// The architecture text of a kernel machine name ("x86_64", "x86", "ARMV8", "ARMV7", "ARMV6",
// "ARM"; empty for anything else).
std::string cpuArchOfMachine(const std::string& machine);
