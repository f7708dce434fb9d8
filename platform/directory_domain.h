// The directory domain the machine is joined to (what a desktop shows as the Active Directory
// or Kerberos domain): the first "domain-name:" of `realm list`, else the default_realm of the
// Kerberos configuration in lower case, else nothing. Asked on the GUI thread, so the command
// is bounded in time.
#pragma once

#include <string>
#include <vector>

class DirectoryDomain {
 public:
  virtual ~DirectoryDomain() = default;
  virtual std::string domain() = 0;  // empty when the machine is in no domain
};

class LinuxDirectoryDomain : public DirectoryDomain {
 public:
  // command: the realm tool's argument vector; krb5Conf: the Kerberos configuration (looked up
  // below the platform root); timeoutMs: longest wait for the command.
  LinuxDirectoryDomain(std::vector<std::string> command, std::string krb5Conf, int timeoutMs);
  std::string domain() override;

 private:
  std::vector<std::string> command_;
  std::string krb5Conf_;
  int timeoutMs_;
};

// The value of the first "domain-name:" line of `realm list` output, trimmed; empty when none.
std::string platform_parse_realm_list_domain(const std::string& output);
// default_realm of the [libdefaults] section of a krb5.conf text, lower-cased; empty when none.
std::string platform_parse_krb5_default_realm(const std::string& conf);

// Runs argv (searched on PATH) with standard input from /dev/null and returns its standard
// output; the child is killed when it has not ended after timeoutMs. Nothing when it cannot start.
std::string platform_run_bounded(const std::vector<std::string>& argv, int timeoutMs);

// The domain from the process-wide source: a test's source when one is installed, else a
// LinuxDirectoryDomain with `realm list`, /etc/krb5.conf and the given timeout. Installing null
// restores the default.
std::string platform_directory_domain(int defaultTimeoutMs);
void platform_set_directory_domain(DirectoryDomain* source);
