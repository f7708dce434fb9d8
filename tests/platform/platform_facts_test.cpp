// The Linux stand-ins read their facts from a fixture tree: parsing, fall-backs and what an
// unreadable file gives.
#include "platform/fixture_tree.h"

#include "platform/cpu_signature.h"
#include "platform/device_facts.h"
#include "platform/key_value_file.h"
#include "platform/locale_facts.h"
#include "platform/network_facts.h"
#include "platform/os_facts.h"
#include "platform/random_uuid.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

namespace {

// Compares the facts read from system files with what small planted copies of those files should
// give. The fixture activates a tree before each test, and the tests then write, replace or remove
// files under their usual absolute paths and ask again. Facts that cannot be read come back as an
// empty string, an empty list or -1, and the tests check this next to the good values. The tests
// outside the fixture ask the running system, the random source and the processor instead.
class PlatformFacts : public ::testing::Test {
 protected:
  void SetUp() override { tree.activate(); }
  FixtureTree tree;
};

TEST_F(PlatformFacts, KeyValueFilesUnquoteAndTheLastKeyWins) {
  // Blanks around the key and the value are dropped, one pair of quotes is removed and escaped
  // quotes inside are restored. A comment line and a longer key such as NAMEX give the same empty
  // answer as a missing key.
  struct Case {
    const char* line;
    const char* value;
  } cases[] = {
      {"NAME=Debian", "Debian"},
      {"NAME=\"Debian GNU/Linux\"", "Debian GNU/Linux"},
      {"NAME='single quoted'", "single quoted"},
      {"NAME=\"with \\\"escaped\\\" quote\"", "with \"escaped\" quote"},
      {"  NAME = spaced  ", "spaced"},
      {"# NAME=comment", ""},
      {"NAMEX=other", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform_key_value_in(std::string(c.line) + "\n", "NAME"), c.value) << c.line;
  }
  EXPECT_EQ(platform_key_value_in("NAME=a\nNAME=b\n", "NAME"), "b");
  EXPECT_EQ(platform_key_value("/etc/missing", "NAME"), "");
}

TEST_F(PlatformFacts, OsVersionTripletFromVersionId) {
  // The parts are read as numbers, so "22.04" becomes 22.4.0 without the leading zero. Missing
  // parts count as 0, a fourth part is cut, and a part that is no number ends the reading: 7.x
  // gives 7.0.0, while rolling, with no number in front, gives nothing.
  struct Case {
    const char* version_id;
    const char* triplet;
  } cases[] = {
      {"12", "12.0.0"}, {"\"22.04\"", "22.4.0"}, {"3.18.4", "3.18.4"}, {"1.2.3.4", "1.2.3"},
      {"rolling", ""},  {"", ""},                {"7.x", "7.0.0"},
  };
  for (const Case& c : cases) {
    tree.write("/etc/os-release", std::string("ID=test\nVERSION_ID=") + c.version_id + "\n");
    EXPECT_EQ(platform_os_version_triplet(), c.triplet) << c.version_id;
  }
  // The file in /etc has to go first, or the vendor copy written below would not be reached.
  tree.remove("/etc/os-release");
  EXPECT_EQ(platform_os_version_triplet(), "");
  tree.write("/usr/lib/os-release", "VERSION_ID=\"11\"\nBUILD_ID=2024-01\n");
  EXPECT_EQ(platform_os_version_triplet(), "11.0.0") << "the vendor copy stands in for a missing /etc file";
  EXPECT_EQ(platform_os_release_value("BUILD_ID"), "2024-01");
}

TEST_F(PlatformFacts, HardwareOverviewHasOnlyTheFactsThatCanBeRead) {
  std::vector<std::pair<std::string, std::string>> empty = platform_hardware_overview();
  EXPECT_TRUE(empty.empty());

  tree.write("/sys/class/dmi/id/product_name", "Test Machine 9\n");
  tree.write("/sys/class/dmi/id/product_version", "Rev B\n");
  tree.write("/sys/class/dmi/id/sys_vendor", "Vendorix\n");
  tree.write("/sys/class/dmi/id/bios_version", "1.2.3\n");
  tree.write("/sys/class/dmi/id/product_serial", "SER-123\n");
  tree.write("/sys/class/dmi/id/product_uuid", "4c4c4544-0032-4a10-8030-b4c04f4e3732\n");
  // The count comes from the two processor entries, and the model name, the same in both, is
  // reported once.
  tree.write("/proc/cpuinfo",
             "processor\t: 0\nmodel name\t: Example CPU @ 2.0GHz\nflags\t\t: fpu\n\n"
             "processor\t: 1\nmodel name\t: Example CPU @ 2.0GHz\n\n");
  tree.write("/proc/meminfo", "MemTotal:       16303424 kB\nMemFree:         1000 kB\n");

  // A map makes the comparison independent of the order in which the facts are listed.
  std::map<std::string, std::string> got;
  for (const auto& e : platform_hardware_overview()) got[e.first] = e.second;
  // The whole map is compared, so an extra fact fails as well as a missing one. The 16303424 kB
  // are about 15.55 GB in units of 1024, shown as 16 GB, and the UUID comes back in upper case.
  std::map<std::string, std::string> want = {
      {"machine_name", "Test Machine 9"},
      {"machine_model", "Rev B"},
      {"machine_vendor", "Vendorix"},
      {"cpu_type", "Example CPU @ 2.0GHz"},
      {"number_processors", "2"},
      {"physical_memory", "16 GB"},
      {"boot_rom_version", "1.2.3"},
      {"serial_number", "SER-123"},
      {"platform_UUID", "4C4C4544-0032-4A10-8030-B4C04F4E3732"},
  };
  EXPECT_EQ(got, want);
  // That is 16694706176 bytes, more than 32 bits can hold, hence the LL.
  EXPECT_EQ(platform_memory_total_bytes(), 16303424LL * 1024);

  // The file is there but has no MemTotal line, which gives -1 just as an unknown amount should,
  // not 0.
  tree.write("/proc/meminfo", "MemFree: 12 kB\n");
  EXPECT_EQ(platform_memory_total_bytes(), -1);
  tree.write("/proc/cpuinfo", "garbage without colons\n");
  EXPECT_EQ(platform_cpuinfo_processor_count(), -1);
  EXPECT_EQ(platform_cpu_model(), "");
}

TEST_F(PlatformFacts, MachineIdMustBe32HexDigits) {
  // The second row is one digit short with 31, and the third has 32 characters but ends in g, so
  // length and digits are both checked.
  struct Case {
    const char* content;
    const char* id;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
      {"0123456789abcdef0123456789abcde\n", ""},
      {"0123456789abcdef0123456789abcdeg\n", ""},
      {"uninitialized\n", ""},
  };
  for (const Case& c : cases) {
    tree.write("/etc/machine-id", c.content);
    EXPECT_EQ(platform_machine_id(), c.id) << c.content;
  }
}

TEST_F(PlatformFacts, DefaultRouteInterfaceTakesTheLowestMetricOfUpDefaults) {
  // Each case puts its rows under this header, so the empty case is a table with a header and no
  // routes.
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  // A default route has destination 00000000, and the lowest bit of Flags says that it is up: 0003
  // counts, 0002 does not. In the second case eth0 has metric 0 but is no default route, so eth1
  // with 100 wins over wlan0 with 600.
  struct Case {
    const char* rows;
    const char* iface;
  } cases[] = {
      {"eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "eth0"},
      {"eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\tFFFFFF00\t0\t0\t0\n"
       "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       "eth1"},
      {"eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", ""},  // not up
      {"eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\tFFFFFF00\t0\t0\t0\n", ""},    // no default
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform_default_route_interface_in(header + c.rows), c.iface) << c.rows;
  }
  EXPECT_EQ(platform_default_route_interface(), "") << "no route table in the tree";
}

TEST_F(PlatformFacts, PrimaryMacPrefersTheDefaultRouteThenTheFirstEthernetInterface) {
  EXPECT_EQ(platform_primary_mac_address(), "");

  // The interfaces are planted so that each one passed over has its own reason: lo and tun0 are
  // not of the Ethernet type 1, and bond0 comes before eth1 by name but has only zeros as its
  // address.
  tree.write("/sys/class/net/lo/type", "772\n");
  tree.write("/sys/class/net/lo/address", "00:00:00:00:00:00\n");
  tree.write("/sys/class/net/eth1/type", "1\n");
  tree.write("/sys/class/net/eth1/address", "02:00:00:00:00:01\n");
  tree.write("/sys/class/net/bond0/type", "1\n");
  tree.write("/sys/class/net/bond0/address", "00:00:00:00:00:00\n");  // zero: not usable
  tree.write("/sys/class/net/tun0/type", "65534\n");
  tree.write("/sys/class/net/wlan0/type", "1\n");
  tree.write("/sys/class/net/wlan0/address", "AA:BB:CC:DD:EE:FF\n");
  EXPECT_EQ(platform_primary_mac_address(), "02:00:00:00:00:01") << "first Ethernet by name with an address";

  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  // The default route now points to wlan0, which beats eth1 although eth1 comes first by name.
  tree.write("/proc/net/route", header + "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
  EXPECT_EQ(platform_primary_mac_address(), "aa:bb:cc:dd:ee:ff") << "the default route's interface, lower case";

  // tun0 has no address file in the tree, so the search falls back to the first usable Ethernet
  // interface.
  tree.write("/proc/net/route", header + "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n");
  EXPECT_EQ(platform_primary_mac_address(), "02:00:00:00:00:01") << "a route interface without an address";
}

TEST_F(PlatformFacts, LocaleFromTheEnvironmentThenTheSystemDefault) {
  // The three variables are cleared for the whole test, so the locale of whoever runs it does not
  // matter; the destructors put them back.
  ScopedEnv lc_all("LC_ALL", nullptr);
  ScopedEnv lc_messages("LC_MESSAGES", nullptr);
  ScopedEnv lang("LANG", nullptr);
  EXPECT_EQ(platform_locale_id(), "");

  tree.write("/etc/default/locale", "LANG=\"fr_CA.UTF-8\"\n");
  EXPECT_EQ(platform_locale_id(), "fr_CA");
  {
    // The variables are added from weakest to strongest while the earlier ones stay set, so each
    // answer shows that LC_MESSAGES beats LANG and LC_ALL beats both. The file still says fr_CA,
    // so LANG beats it too.
    ScopedEnv l("LANG", "de_DE.UTF-8@euro");
    EXPECT_EQ(platform_locale_id(), "de_DE");
    ScopedEnv m("LC_MESSAGES", "es_ES.ISO-8859-1");
    EXPECT_EQ(platform_locale_id(), "es_ES");
    ScopedEnv a("LC_ALL", "en_GB.UTF-8");
    EXPECT_EQ(platform_locale_id(), "en_GB");
  }
  EXPECT_EQ(platform_locale_id_of("C.UTF-8"), "C");
}

TEST_F(PlatformFacts, TimeZoneFromTzThenEtcTimezoneThenTheLocaltimeLink) {
  ScopedEnv tz("TZ", nullptr);
  EXPECT_EQ(platform_time_zone(), "");

  // The zone is the part of the link's target after zoneinfo/, here with a slash of its own.
  tree.symlink("/etc/localtime", "../usr/share/zoneinfo/America/New_York");
  EXPECT_EQ(platform_time_zone(), "America/New_York");
  // The link is still in place, so this shows that the file goes before it.
  tree.write("/etc/timezone", "Europe/Berlin\n");
  EXPECT_EQ(platform_time_zone(), "Europe/Berlin");

  // A leading colon and the path of the zone database are both stripped. /etc/timezone still says
  // Europe/Berlin during these rows, so they also show that TZ goes first.
  struct Case {
    const char* tz;
    const char* name;
  } cases[] = {
      {"Asia/Tokyo", "Asia/Tokyo"},
      {":Europe/Paris", "Europe/Paris"},
      {"/usr/share/zoneinfo/Africa/Cairo", "Africa/Cairo"},
      {"UTC", "UTC"},
  };
  for (const Case& c : cases) {
    ScopedEnv set("TZ", c.tz);
    EXPECT_EQ(platform_time_zone(), c.name) << c.tz;
  }

  // Without this the answer would still be Europe/Berlin and the link would not be looked at.
  tree.remove("/etc/timezone");
  tree.symlink("/etc/localtime", "/somewhere/else");
  EXPECT_EQ(platform_time_zone(), "") << "a link outside the zone database names no zone";
}

TEST(PlatformLiveFacts, TheRunningSystemAnswers) {
  // An empty root makes the lookups read the real system instead of a fixture tree.
  platform_set_root("");
  std::map<std::string, std::string> addresses = platform_interface_addresses();
  // The key is interface/family. It is asserted first because operator[] below would add an empty
  // entry for a missing key.
  ASSERT_TRUE(addresses.count("lo/ipv4"));
  EXPECT_EQ(addresses["lo/ipv4"], "127.0.0.1");

  platform_uname_t u;
  ASSERT_TRUE(platform_uname(&u));
  EXPECT_EQ(u.sysname, "Linux");
  EXPECT_FALSE(u.machine.empty());
  EXPECT_GT(platform_online_processors(), 0);
  EXPECT_FALSE(platform_host_name().empty());
  EXPECT_FALSE(platform_kernel_release().empty());
}

TEST(PlatformRandomUuid, VersionFourUpperCaseAndFreshEachTime) {
  // The third group has to start with 4, the version, and the fourth with 8, 9, A or B, the
  // variant.
  const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = platform_random_uuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so it reaches 64 only if no two ids were equal.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(PlatformCpuSignature, LeafZeroNamesTheHighestLeafOnX86) {
  // Starts at a value other than 0, so that the branch for other processors can see that a failed
  // call resets it to 0.
  unsigned eax = 123;
#if defined(__i386__) || defined(__x86_64__)
  ASSERT_TRUE(platform_cpuid_eax(0, &eax));
  EXPECT_GT(eax, 0u);
#else
  EXPECT_FALSE(platform_cpuid_eax(0, &eax));
  EXPECT_EQ(eax, 0u);
#endif
}

}  // namespace
