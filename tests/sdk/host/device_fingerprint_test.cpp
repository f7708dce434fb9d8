// The fingerprint the core sends in its DEVICE-DETAILS header, built from a fixture tree of
// Linux facts and merged with the application's extra members.
#include "sdk/host/device_fingerprint.h"
#include "sdk/host/device_info.h"
#include "sdk/host/host_context.h"
#include "sdk/host/os_tag.h"

#include "core/context/core_callbacks.h"
#include "sdk/qora_callbacks.h"
#include "base/pellar/core_settings.h"
#include "platform/fixture_tree.h"
#include "platform/os_facts.h"

#include <json-c/json.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Asks the core's fingerprint entry for JSON, with a tree of fake Linux files and a fake
// application behind it, and compares the parsed members with what those files say. The fixture
// writes and activates the tree, then fills a host context that points at the fake application.
// request() makes the call, frees the returned text and hands back a map, whose device values are
// still base64. Overridden core settings outlive a single call, so the teardown resets them. The
// tests at the end check the OS tag and two plain name mappings.
const char kRouteHeader[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
// 32 characters without a line feed; the keyed-hash test passes that length as a literal 32, so
// the two must change together.
const char kMachineId[] = "0123456789abcdef0123456789abcdef";

// EVP_DecodeBlock counts padding as decoded zero bytes, so those are cut off here: "QQ==" decodes
// to 3 bytes, pad is 2, and "A" remains. Empty text gives an empty string. Undecodable text gives
// a marker that shows up readably in a failed comparison.
std::string b64decode(const std::string& text) {
  // Decoding yields 3 bytes for 4 characters, so this is more than enough; the extra 4 keep the
  // buffer non-empty for an empty text.
  std::vector<unsigned char> out(text.size() + 4);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return "<not base64>";
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n) - pad);
}

// The application's side: answers for name, version and extra members; records what it was asked.
struct FakeApp : QORACallbacksEx {
  // A value type without an entry is answered with an empty string.
  std::map<int, std::string> answers;
  // Keeps the order of the questions, so that a test can also tell that something was not asked.
  std::vector<int> asked;
  // Limits the exception to the extra members; name and version are still answered.
  bool throw_on_extra = false;
  std::string getApplicationSpecificValues(QORAApplicationValueType type) override {
    asked.push_back(type);
    if (throw_on_extra && type == QORA_APP_FINGERPRINT_EXTRA) throw std::runtime_error("boom");
    auto it = answers.find(type);
    return it == answers.end() ? std::string() : it->second;
  }
};

// Answers a request for extra members with a member called Never, so a wrong question would show
// twice: in asked and in the fingerprint.
struct FakeOlderApp : QORACallbacks {
  std::vector<int> asked;
  int onInitializeCompleted(QORAStatusInit_s) override { return 0; }
  std::string getApplicationSpecificValues(QORAApplicationValueType type) override {
    asked.push_back(type);
    return type == QORA_APP_NAME ? "OlderApp" : type == QORA_APP_VERSION ? "0.9" : "{\"Never\":\"asked\"}";
  }
};

// A fingerprint parsed into member -> value.
std::map<std::string, std::string> members_of(const std::string& json) {
  std::map<std::string, std::string> out;
  json_object* obj = json_tokener_parse(json.c_str());
  EXPECT_NE(obj, nullptr) << json;
  // EXPECT_NE does not end the function, so a failed parse has to leave here before the object is
  // used.
  if (!obj) return out;
  EXPECT_TRUE(json_object_is_type(obj, json_type_object));
  // The text belongs to the JSON object and is copied into the map before the object is released.
  // A nested object comes back as its JSON text.
  json_object_object_foreach(obj, key, value) { out[key] = json_object_get_string(value); }
  json_object_put(obj);
  return out;
}

// The environment overrides are members, so they are in place before SetUp runs and last until the
// test object is destroyed.
class Fingerprint : public ::testing::Test {
 protected:
  void SetUp() override {
    // Feeds two members, MachineName and DeveloperDeviceModel. The files end in a line feed, which
    // the expected values do not have.
    tree.write("/sys/class/dmi/id/product_name", "Test Machine 9\n");
    tree.write("/sys/class/dmi/id/product_version", "Rev B\n");
    tree.write("/sys/class/dmi/id/sys_vendor", "Vendorix\n");
    tree.write("/sys/class/dmi/id/bios_version", "1.2.3\n");
    tree.write("/sys/class/dmi/id/product_serial", "SER-123\n");
    // Written in lower case, expected in upper case as PlatformUuid.
    tree.write("/sys/class/dmi/id/product_uuid", "4c4c4544-0032-4a10-8030-b4c04f4e3732\n");
    // Two processor entries make NumberOfProcessors "2". NumberofCores is compared with sysconf
    // and so follows the machine running the test.
    tree.write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Example CPU\n\nprocessor\t: 1\nmodel name\t: Example CPU\n");
    // 8000000 kB is about 7.63 GiB, yet the expected text is the whole figure "8 GB".
    tree.write("/proc/meminfo", "MemTotal:        8000000 kB\n");
    tree.write("/proc/sys/kernel/osrelease", "6.1.0-test-amd64\n");
    tree.write("/etc/os-release", "PRETTY_NAME=\"Testix 12\"\nID=testix\nVERSION_ID=\"12\"\n");
    tree.write("/etc/machine-info", "PRETTY_HOSTNAME=\"Front Desk\"\n");
    tree.write("/etc/machine-id", std::string(kMachineId) + "\n");
    tree.write("/etc/timezone", "Europe/Berlin\n");
    // Zero destination and zero mask make this the default route, through eth9, whose hardware
    // address is expected as PrimaryMACAddress.
    tree.write("/proc/net/route",
               std::string(kRouteHeader) + "eth9\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
    // Type 1 is the kernel's number for an Ethernet interface.
    tree.write("/sys/class/net/eth9/type", "1\n");
    tree.write("/sys/class/net/eth9/address", "02:42:ac:11:00:09\n");
    // Tests may still write or remove files afterwards; the next request reads the changed tree.
    tree.activate();

    ctx.app_ctx = this;
    // A host context is served only while its interface object is attached.
    ctx.interface_object = reinterpret_cast<QORAEx*>(&fake_interface);  // only tested for presence
    ctx.callbacks = &app;
    app.answers[QORA_APP_NAME] = "DemoApp";
    app.answers[QORA_APP_VERSION] = "1.2.3";
  }
  // Without this an overridden setting, such as the platform "Linux", would carry over into later
  // tests of the same process.
  void TearDown() override { core_settings_reset(); }

  // One fingerprint through the core's entry.
  std::map<std::string, std::string> request(int* rc_out = nullptr, void* host = nullptr) {
    // Has to start as null, because the entry releases a text it finds in the output.
    char* text = nullptr;
    // A null host selects the fixture's context, so a test that wants no host context at all must
    // call the entry directly.
    int rc = onDeviceFPRequested_cb(&text, host ? host : &ctx, 1);
    if (rc_out) *rc_out = rc;
    std::string json = text ? text : "";
    std::free(text);
    // No text becomes an empty map instead of a parse failure; callers notice it through the
    // missing members.
    if (json.empty()) return {};
    return members_of(json);
  }

  FixtureTree tree;
  ScopedEnv lc_all{"LC_ALL", nullptr};
  ScopedEnv lc_messages{"LC_MESSAGES", nullptr};
  // With LC_ALL and LC_MESSAGES given no value, LANG decides the locale; Country is expected as
  // "de_DE", without the encoding.
  ScopedEnv lang{"LANG", "de_DE.UTF-8"};
  // Given no value, so that the zone comes from the tree's /etc/timezone.
  ScopedEnv tz{"TZ", nullptr};
  FakeApp app;
  int fake_interface = 0;
  bridge_ctx_t ctx{};
};

TEST_F(Fingerprint, EveryMemberWithLinuxFacts) {
  int rc = -1;
  std::map<std::string, std::string> fp = request(&rc);
  ASSERT_EQ(rc, 0);

  // Machine, kernel version and host name are those of the running system, not of the tree, so
  // their expected values are read here.
  platform_uname_t u;
  ASSERT_TRUE(platform_uname(&u));
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it off.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);

  const std::map<std::string, std::string> decoded_expectations = {
      // hardware overview
      {"MachineName", "Test Machine 9"},
      {"MachineModel", "Rev B"},
      {"MachineVendor", "Vendorix"},
      {"CpuType", "Example CPU"},
      {"NumberOfProcessors", "2"},
      {"PhysicalMemory", "8 GB"},
      {"BootRomVersion", "1.2.3"},
      {"PlatformUuid", "4C4C4544-0032-4A10-8030-B4C04F4E3732"},
      // device members
      {"DeviceName", host},
      {"OsVersion", "12.0.0"},
      {"LocalizedName", "Front Desk"},
      {"NumberofCores", std::to_string(sysconf(_SC_NPROCESSORS_ONLN))},
      {"Country", "de_DE"},
      {"TimeZone", "Europe/Berlin"},
      {"AppName", "DemoApp"},
      {"AppVersion", "1.2.3"},
      {"SystemMachineName", u.machine},
      {"KernelInfo", u.version},
      {"OSVersionBuild", "6.1.0-test-amd64"},
      {"DeveloperDeviceModel", "Test Machine 9"},
      {"SerialNumber", "SER-123"},
      {"PrimaryMACAddress", "02:42:ac:11:00:09"},
      {"Architecture", cpuArchOfMachine(u.machine)},
  };
  for (const auto& e : decoded_expectations) {
    // Checked before the lookup, because operator[] would insert an empty entry for a missing
    // member and falsify the size check below.
    ASSERT_TRUE(fp.count(e.first)) << "missing " << e.first;
    EXPECT_EQ(b64decode(fp[e.first]), e.second) << e.first;
  }
  EXPECT_EQ(fp["Platform"], "MacOS") << "not encoded";
  // The 4 and the 8, 9, A or B are the version and variant digits of a random UUID. The value
  // changes with each request, so its form is what can be checked.
  EXPECT_TRUE(std::regex_match(b64decode(fp["DeviceUUID"]),
                               std::regex("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$")));
  {
    // The address depends on the machine, so any valid IPv4 or IPv6 text passes; 16 bytes hold
    // either.
    std::string ip = b64decode(fp["IPAddress"]);
    unsigned char buf[16];
    EXPECT_TRUE(inet_pton(AF_INET, ip.c_str(), buf) == 1 || inet_pton(AF_INET6, ip.c_str(), buf) == 1) << ip;
  }
  // 23 expected members plus these three make 26, so an additional member fails here.
  EXPECT_EQ(fp.size(), decoded_expectations.size() + 3) << "and Platform, DeviceUUID, IPAddress: nothing else";
  EXPECT_FALSE(fp.count("SerialNumber") && b64decode(fp["SerialNumber"]).find(kMachineId) != std::string::npos);
}

TEST_F(Fingerprint, TwoRequestsDifferOnlyInTheDeviceUuid) {
  std::map<std::string, std::string> a = request(), b = request();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a["DeviceUUID"], b["DeviceUUID"]);
  // With the changing member gone, the rest must match exactly, encoded text included.
  a.erase("DeviceUUID");
  b.erase("DeviceUUID");
  EXPECT_EQ(a, b);
}

// Each unreadable fact leaves its own members out and nothing else.
TEST_F(Fingerprint, AnUnreadableFactLeavesItsMemberOut) {
  const std::map<std::string, std::string> full = request();
  // Several files can feed one member and one file several members. SerialNumber goes only when
  // the machine id is missing too, since its hash otherwise stands in for the firmware serial.
  struct Case {
    std::vector<const char*> files;
    std::set<std::string> gone;
  } cases[] = {
      {{"/etc/os-release"}, {"OsVersion"}},
      {{"/etc/timezone"}, {"TimeZone"}},
      {{"/proc/sys/kernel/osrelease"}, {"OSVersionBuild"}},
      {{"/sys/class/dmi/id/product_name"}, {"DeveloperDeviceModel", "MachineName"}},
      {{"/sys/class/net/eth9/address"}, {"PrimaryMACAddress"}},
      {{"/proc/cpuinfo"}, {"CpuType", "NumberOfProcessors"}},
      {{"/proc/meminfo"}, {"PhysicalMemory"}},
      {{"/sys/class/dmi/id/product_serial", "/etc/machine-id"}, {"SerialNumber"}},
  };
  for (const Case& c : cases) {
    FixtureTree copy;  // a fresh tree without the files of this case
    SCOPED_TRACE(c.files.front());
    // platform_read_file reads from the active tree, so the complete one must be active while its
    // files are copied.
    tree.activate();
    // Has to name the files that SetUp writes; one forgotten here would be missing in every case
    // and blur the result.
    for (const char* f : {"/sys/class/dmi/id/product_name", "/sys/class/dmi/id/product_version",
                          "/sys/class/dmi/id/sys_vendor", "/sys/class/dmi/id/bios_version",
                          "/sys/class/dmi/id/product_serial", "/sys/class/dmi/id/product_uuid", "/proc/cpuinfo",
                          "/proc/meminfo", "/proc/sys/kernel/osrelease", "/etc/os-release", "/etc/machine-info",
                          "/etc/machine-id", "/etc/timezone", "/proc/net/route", "/sys/class/net/eth9/type",
                          "/sys/class/net/eth9/address"}) {
      bool dropped = false;
      // Compared as strings, because comparing the two pointers would not compare the paths.
      for (const char* d : c.files) dropped = dropped || std::string(d) == f;
      if (dropped) continue;
      std::string content;
      ASSERT_TRUE(platform_read_file(f, &content));
      copy.write(f, content);
    }
    copy.activate();
    std::map<std::string, std::string> fp = request();
    // Switches back before copy is destroyed at the end of this round.
    tree.activate();
    std::set<std::string> missing;
    for (const auto& m : full)
      if (!fp.count(m.first)) missing.insert(m.first);
    missing.erase("DeviceUUID");
    EXPECT_EQ(missing, c.gone);
    // The other direction: losing a fact must not bring in a member that the full fingerprint
    // lacks.
    for (const auto& m : fp) EXPECT_TRUE(full.count(m.first)) << "unexpected " << m.first;
  }
}

TEST_F(Fingerprint, WithoutFirmwareSerialAKeyedHashOfTheMachineIdStandsIn) {
  tree.remove("/sys/class/dmi/id/product_serial");
  std::map<std::string, std::string> fp = request();
  const std::string key = core_setting_string("machine_id_hash_key");
  unsigned char mac[32];
  unsigned int len = 0;
  // Hashes the 32 characters of the id as text, without the line feed that ends the file.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(kMachineId),
       32, mac, &len);
  // Room for 16 bytes as two digits each, plus the terminator.
  char hex[33] = {};
  // Takes the first 16 of the 32 hash bytes. A byte 0x0A becomes "0A"; its terminator is
  // overwritten by the next pair, and the last one lands at index 32.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", mac[i]);
  EXPECT_EQ(b64decode(fp["SerialNumber"]), hex);
  // Looks for the raw id in both the sent and the decoded form of each member. Platform is not
  // base64, so its decoded form is just the marker text.
  for (const auto& m : fp) {
    EXPECT_EQ(b64decode(m.second).find(kMachineId), std::string::npos) << m.first;
    EXPECT_EQ(m.second.find(kMachineId), std::string::npos) << m.first;
  }
}

TEST_F(Fingerprint, ExtraMembersMergeAndReplace) {
  // Extra members are passed on as given, without base64, even where one replaces a device member
  // that was encoded.
  app.answers[QORA_APP_FINGERPRINT_EXTRA] = "{\"OsTag\":\"MAC_12.0\",\"DeviceName\":\"chosen\",\"Nested\":{\"a\":1}}";
  std::map<std::string, std::string> fp = request();
  EXPECT_EQ(fp["OsTag"], "MAC_12.0");
  EXPECT_EQ(fp["DeviceName"], "chosen") << "an extra member replaces the device's own";
  // json-c writes a nested object with spaces by default, hence the spacing.
  EXPECT_EQ(fp["Nested"], "{ \"a\": 1 }");
  EXPECT_EQ(b64decode(fp["AppName"]), "DemoApp");
  // One request puts each question once, the extra members last.
  EXPECT_EQ(app.asked, (std::vector<int>{QORA_APP_NAME, QORA_APP_VERSION, QORA_APP_FINGERPRINT_EXTRA}));
}

TEST_F(Fingerprint, IsHandedOutWithoutOrWithUnusableExtraMembers) {
  const std::map<std::string, std::string> plain = request();
  // The last two are valid JSON but not objects, so they have no members to merge.
  struct Case {
    const char* extra;
  } cases[] = {{""}, {"not json"}, {"[1,2,3]"}, {"\"text\""}};
  for (const Case& c : cases) {
    app.answers[QORA_APP_FINGERPRINT_EXTRA] = c.extra;
    int rc = -1;
    std::map<std::string, std::string> fp = request(&rc);
    EXPECT_EQ(rc, 0) << c.extra;
    EXPECT_EQ(fp.size(), plain.size()) << c.extra;
    EXPECT_EQ(b64decode(fp["DeviceName"]), b64decode(plain.at("DeviceName")));
  }

  // An application whose answer throws does not take the core down.
  app.throw_on_extra = true;
  int rc = -1;
  EXPECT_EQ(request(&rc).size(), plain.size());
  EXPECT_EQ(rc, 0);
}

TEST_F(Fingerprint, EmptyNameAndVersionAreLeftOutAndTheOlderPathIsNotAskedForExtras) {
  // Name and version are now answered with empty strings; the members must be absent, not present
  // with an empty value.
  app.answers.clear();
  std::map<std::string, std::string> fp = request();
  EXPECT_FALSE(fp.count("AppName"));
  EXPECT_FALSE(fp.count("AppVersion"));

  FakeOlderApp older;
  // Carries only the older interface and its callbacks, so the request has to take the older path.
  bridge_ctx_t old_ctx{};
  old_ctx.old_interface = reinterpret_cast<QORA*>(&fake_interface);  // only tested for presence
  old_ctx.old_callbacks = &older;
  fp = request(nullptr, &old_ctx);
  EXPECT_EQ(b64decode(fp["AppName"]), "OlderApp");
  EXPECT_FALSE(fp.count("Never"));
  EXPECT_EQ(older.asked, (std::vector<int>{QORA_APP_NAME, QORA_APP_VERSION}));

  // Without any host context the device facts still go out.
  char* text = nullptr;
  EXPECT_EQ(onDeviceFPRequested_cb(&text, nullptr, 0), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(members_of(text).count("AppName"), 0u);
  // A text already in the output is released first (the sanitizer run checks the leak).
  EXPECT_EQ(onDeviceFPRequested_cb(&text, nullptr, 0), 0);
  std::free(text);
  // Without a place for the text the entry answers 1, unlike the missing host context above, which
  // is no error.
  EXPECT_EQ(onDeviceFPRequested_cb(nullptr, nullptr, 0), 1);
}

TEST_F(Fingerprint, PlatformNamesAreSettingsThatDefaultToWhatTheGatewayKnows) {
  EXPECT_EQ(core_setting_string("fingerprint_platform"), "MacOS");
  EXPECT_EQ(core_setting_string("platform_name"), "MACOS");
  EXPECT_EQ(core_setting_string("os_tag_prefix"), "MAC_");
  // The override is JSON text, so a string value needs its own quotes inside the C++ literal.
  ASSERT_TRUE(core_settings_override("fingerprint_platform", "\"Linux\""));
  EXPECT_EQ(request()["Platform"], "Linux");
}

TEST_F(Fingerprint, OsTagHasNoLineFeed) {
  struct Case {
    // Placed after "VERSION_ID=" as it stands, quotes included. The tag keeps major and minor:
    // "12" gains ".0", "12.7.1" loses ".1", and a text without a number, or none, becomes
    // UNSUPPORTED.
    const char* version_id;
    const char* tag;
  } cases[] = {
      {"12", "MAC_12.0"}, {"\"22.04\"", "MAC_22.04"}, {"12.7.1", "MAC_12.7"}, {"rolling", "MAC_UNSUPPORTED"},
      {"", "MAC_UNSUPPORTED"},
  };
  for (const Case& c : cases) {
    // Rewrites the file between calls, so the tag has to be read anew each time.
    tree.write("/etc/os-release", std::string("VERSION_ID=") + c.version_id + "\n");
    std::string tag = zv::getOsVersionInfo();
    EXPECT_EQ(tag, c.tag) << c.version_id;
    EXPECT_EQ(tag.find('\n'), std::string::npos);
  }
  ASSERT_TRUE(core_settings_override("os_tag_prefix", "\"LINUX_\""));
  tree.write("/etc/os-release", "VERSION_ID=12\n");
  EXPECT_EQ(zv::getOsVersionInfo(), "LINUX_12.0");
}

// The parts between underscores are joined with a capital first letter, so l2_cache_core gives
// L2CacheCore. Both spellings of the processor count are exceptions that gain an "Of", and UUID
// becomes Uuid.
TEST(HardwareMemberNames, TheReportKeysBecomeCamelCase) {
  struct Case {
    const char* key;
    const char* name;
  } cases[] = {
      {"machine_name", "MachineName"},          {"number_processors", "NumberOfProcessors"},
      {"number_processor", "NumberOfProcessors"}, {"platform_UUID", "PlatformUuid"},
      {"l2_cache_core", "L2CacheCore"},         {"cpu_type", "CpuType"},
  };
  for (const Case& c : cases) EXPECT_EQ(hardwareOverviewMemberName(c.key), c.name) << c.key;
}

// 32-bit Intel names fall together as x86, ARM names are sorted by generation, and a machine not
// known here gives an empty text.
TEST(CpuArchitecture, KernelMachineNames) {
  struct Case {
    const char* machine;
    const char* arch;
  } cases[] = {{"x86_64", "x86_64"}, {"i686", "x86"},     {"i386", "x86"},      {"aarch64", "ARMV8"},
               {"armv7l", "ARMV7"},  {"armv6l", "ARMV6"}, {"armv5tel", "ARM"}, {"riscv64", ""}};
  for (const Case& c : cases) EXPECT_EQ(cpuArchOfMachine(c.machine), c.arch) << c.machine;
}

}  // namespace
