// A small authoritative DNS responder on the loopback address for the runtime's tests: answers
// A and AAAA questions from a table, NXDOMAIN for names it does not know, and records every
// question it was asked. Names compare without case.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vt {

class DnsResponder {
 public:
  enum { TYPE_A = 1, TYPE_AAAA = 28 };
  struct Question {
    std::string name;  // lower case
    int type;
  };

  // Binds a UDP socket on address (port 0: a free one) and starts answering.
  explicit DnsResponder(const char* address = "127.0.0.1");
  ~DnsResponder();
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1:port" (or "[::1]:port"), the form the runtime takes as a name server.
  std::string server_text() const;

  // The addresses a name resolves to (either list may be empty: NOERROR without answers).
  void set_answer(const std::string& name, std::vector<std::string> ipv4, std::vector<std::string> ipv6);
  // Questions for a held name get no answer until release() (they are answered then).
  void hold(const std::string& name);
  void release(const std::string& name);

  std::vector<Question> questions();
  std::vector<int> types_asked(const std::string& name);
  // Waits until at least count questions for name arrived.
  bool wait_questions(const std::string& name, size_t count,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

 private:
  struct Answer {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
  };
  struct Held {
    std::string packet;
    std::vector<unsigned char> peer;
  };
  void serve();
  std::string build_reply(const std::string& query, const std::string& name, int type);
  void send_to(const std::string& packet, const std::vector<unsigned char>& peer);

  int fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  int family_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::vector<Held>> held_;
  std::vector<Question> questions_;
};

}  // namespace vt
