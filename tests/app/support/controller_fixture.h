// A fixture for the SDK controller against the fake SDK: a fresh state store with a usable
// profile, the fake, the controller on the test's thread (its slots are called directly, as
// the SDK worker thread runs them) and a recorder of its signals. Records the proxy restores.
#pragma once

#include "appcore/app_state_mgr.h"
#include "appcore/proxy_seam.h"
#include "appcore/qora_controller.h"
#include "tests/app/support/controller_signals.h"
#include "tests/app/support/fake_qora_sdk.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

class RecordingSystemProxy : public proxyseam::SystemProxy {
 public:
  explicit RecordingSystemProxy(FakeQoraSdk* sdk) : sdk_(sdk) { proxyseam::SetSystemProxy(this); }
  ~RecordingSystemProxy() override { proxyseam::SetSystemProxy(nullptr); }
  // Each restore, with the number of SDK calls made before it.
  void CheckAndRevertSystemProxy(bool bLogOff) override {
    std::lock_guard<std::mutex> g(lock_);
    restores.push_back({bLogOff, sdk_->calls().size()});
  }
  struct Restore {
    bool logOff;
    size_t callsBefore;
  };
  std::vector<Restore> restores;

 private:
  std::mutex lock_;
  FakeQoraSdk* sdk_;
};

class ControllerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apptest::EnsureCoreApp(); }

  void SetUp() override {
    AppStateMgr::ResetAppState();
    AppStateMgr::SetCurrentProfile("test", "gw.example.test", 8443, "AGENT-INFO", "", "", "", 0);
    AppStateMgr::SetProxySettings("", 0, "", "", "", "");
    AppStateMgr::SetSessionUserName("alice");
  }

  void TearDown() override { AppStateMgr::ResetAppState(); }

  // Starts the SDK (successfully) so that callbacks can be fired and the direct calls pass.
  void initialize() {
    controller.QoraInitialize();
    sdk.clearCalls();
  }

  FakeQoraSdk sdk;
  RecordingSystemProxy proxy{&sdk};
  QoraController controller;
  apptest::ControllerSignals emitted{&controller};
};
