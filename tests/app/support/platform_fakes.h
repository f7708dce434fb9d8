// Fakes of the desktop stand-ins in platform/: each answers a fixed value and installs itself
// as the process-wide source for its lifetime.
#pragma once

#include "platform/caps_lock.h"
#include "platform/directory_domain.h"
#include "platform/login_name.h"

#include <atomic>
#include <string>

// Puts canned answers for the directory domain, the caps-lock state and the login name behind the
// platform's process-wide hooks; the constructors register the object and the destructors register
// null rather than an earlier source, so two fakes of one kind should not overlap in lifetime.
class FixedDirectoryDomain : public DirectoryDomain {
 public:
  explicit FixedDirectoryDomain(std::string value) : value_(std::move(value)) { platform_set_directory_domain(this); }
  ~FixedDirectoryDomain() override { platform_set_directory_domain(nullptr); }
  std::string domain() override { return value_; }

 private:
  std::string value_;
};

class FixedCapsLock : public CapsLockIndicator {
 public:
  explicit FixedCapsLock(bool on) : on_(on) { platform_set_caps_lock(this); }
  ~FixedCapsLock() override { platform_set_caps_lock(nullptr); }
  bool isOn() override { return on_; }
  // Changes the answer while the fake stays installed; the flag is atomic so that another thread
  // may be in isOn meanwhile.
  void set(bool on) { on_ = on; }

 private:
  std::atomic<bool> on_;
};

class FixedLoginName : public LoginName {
 public:
  explicit FixedLoginName(std::string value) : value_(std::move(value)) { platform_set_login_name(this); }
  ~FixedLoginName() override { platform_set_login_name(nullptr); }
  std::string name() override { return value_; }

 private:
  std::string value_;
};
