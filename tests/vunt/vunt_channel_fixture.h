// A runtime with helpers that make channels: accepted ones through a local listener and
// connected ones to a blocking test peer. Hook installers run on the loop thread.
#pragma once

#include "vunt/vunt_internal.h"
#include "vunt/vunt_test_support.h"

#include <deque>
#include <functional>
#include <memory>

namespace vt {

using Installer = std::function<int(vunt_channel_t* channel, int error)>;

inline int installer_trampoline(vunt_channel_t* channel, void* ctx, int error) {
  return (*static_cast<Installer*>(ctx))(channel, error);
}

class ChannelFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    rt_.reset();
    for (int fd : fds_) close_fd(fd);
  }

  void start_runtime(const char* client_cert = nullptr, const char* cert_password = nullptr) {
    rt_.reset();
    rt_ = std::make_unique<Runtime>(client_cert, cert_password);
  }
  // Shuts the runtime down and waits until it is gone (a test may start another one).
  void stop_runtime() { rt_.reset(); }
  // A probe that outlives the runtime (cleaners still run while it shuts down).
  ChannelProbe& make_probe() { return probes_.emplace_back(); }
  Runtime& rt() { return *rt_; }

  int track(int fd) {
    fds_.push_back(fd);
    return fd;
  }

  // Starts a loopback listener whose accept handler is install; returns its port.
  uint16_t listen(Installer install, int local_only = 1) {
    installers_.push_back(std::make_unique<Installer>(std::move(install)));
    Installer* ctx = installers_.back().get();
    uint16_t port = 0;
    rt().run([&] {
      vunt_coordinate_t* listener = nullptr;
      EXPECT_EQ(0, vunt_start_coordinate(rt().get(), local_only, 0,
                                         reinterpret_cast<vunt_on_accept_fn>(installer_trampoline), ctx, &port,
                                         &listener));
    });
    return port;
  }

  // Connects the runtime to a fresh test listener; returns the peer's end of the connection.
  int connect_peer(Installer install) {
    uint16_t port = 0;
    int listener = track(listen_tcp("127.0.0.1", &port));
    EXPECT_GE(listener, 0);
    installers_.push_back(std::make_unique<Installer>(std::move(install)));
    EXPECT_EQ(0, vunt_connect_to_server(rt().get(), "127.0.0.1", port,
                                        reinterpret_cast<vunt_on_connect_fn>(installer_trampoline),
                                        installers_.back().get(), 0));
    return track(accept_tcp(listener));
  }

  uint32_t channel_count() {
    uint32_t n = 0;
    rt().run([&] { n = rt().get()->channelCounter; });
    return n;
  }

 private:
  std::deque<ChannelProbe> probes_;
  std::unique_ptr<Runtime> rt_;
  std::vector<std::unique_ptr<Installer>> installers_;
  std::vector<int> fds_;
};

}  // namespace vt
