/*
 * Serves canned DNS replies over UDP from a background thread. The constructor binds the socket
 * and starts serve(), which parses each packet, records the question, and either parks it under a
 * held name or sends what build_reply() makes of it. Test threads change the answer table and the
 * held names while the thread runs, so those and the question log share lock_. release() sends
 * parked replies from the caller's thread.
 */
#include "vunt/dns_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vt {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be with a signed char.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Appends the value high byte first, the order DNS uses: 0x8580 becomes 0x85, 0x80.
void put16(std::string* out, unsigned value) {
  out->push_back(static_cast<char>((value >> 8) & 0xff));
  out->push_back(static_cast<char>(value & 0xff));
}

// Reads the question of a query: its name, type and where the question ends.
bool parse_question(const std::string& packet, std::string* name, int* type, size_t* end) {
  // The fixed DNS header takes 12 bytes, and the question starts right after it. The outputs are
  // written only on success.
  if (packet.size() < 12) return false;
  size_t pos = 12;
  std::string out;
  for (;;) {
    if (pos >= packet.size()) return false;
    unsigned len = static_cast<unsigned char>(packet[pos++]);
    if (len == 0) break;
    // A label holds at most 63 bytes, so compression pointers, whose top two bits are set, are
    // refused here too.
    if (len > 63 || pos + len > packet.size()) return false;
    if (!out.empty()) out.push_back('.');
    out.append(packet, pos, len);
    pos += len;
  }
  // Type and class take two bytes each; the class is not looked at. For gw.example the name fills
  // bytes 12 to 23, the type is at 24 and end becomes 28.
  if (pos + 4 > packet.size()) return false;
  *type = (static_cast<unsigned char>(packet[pos]) << 8) | static_cast<unsigned char>(packet[pos + 1]);
  *end = pos + 4;
  *name = lower(out);
  return true;
}

}  // namespace

DnsResponder::DnsResponder(const char* address) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (inet_pton(AF_INET, address, &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, address, &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    len = sizeof(sockaddr_in6);
  }
  // Text that is neither IPv4 nor IPv6 leaves the family and len at 0, so the check below gives up
  // with fd_ at -1 and no thread.
  family_ = addr.ss_family;
  fd_ = socket(family_, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || len == 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  // The port in addr stayed 0, so the kernel picked one at bind; only getsockname() can tell
  // which.
  sockaddr_storage bound{};
  socklen_t blen = sizeof(bound);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &blen);
  port_ = ntohs(family_ == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { serve(); });
}

DnsResponder::~DnsResponder() {
  // No thread exists if the constructor returned early. Otherwise the byte in the pipe ends the
  // poll() in serve(), and the join must come before the descriptors it uses are closed.
  if (thread_.joinable()) {
    char one = 1;
    (void)!write(stop_pipe_[1], &one, 1);
    thread_.join();
  }
  for (int fd : {fd_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string DnsResponder::server_text() const {
  return family_ == AF_INET6 ? "[::1]:" + std::to_string(port_) : "127.0.0.1:" + std::to_string(port_);
}

void DnsResponder::set_answer(const std::string& name, std::vector<std::string> ipv4, std::vector<std::string> ipv6) {
  std::lock_guard<std::mutex> guard(lock_);
  answers_[lower(name)] = Answer{std::move(ipv4), std::move(ipv6)};
}

void DnsResponder::hold(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  // Indexing creates an empty list, whose mere presence marks the name as held; holding it again
  // keeps the packets already parked.
  held_[lower(name)];
}

void DnsResponder::release(const std::string& name) {
  std::vector<Held> waiting;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = held_.find(lower(name));
    if (it == held_.end()) return;
    // The packets are moved out so that replies are built after the lock is dropped: build_reply()
    // takes lock_ itself and would deadlock. It reads the table now, so an answer set during the
    // hold is the one sent.
    waiting = std::move(it->second);
    held_.erase(it);
  }
  for (const Held& h : waiting) {
    std::string qname;
    int type = 0;
    size_t end = 0;
    if (parse_question(h.packet, &qname, &type, &end)) send_to(build_reply(h.packet, qname, type), h.peer);
  }
}

std::vector<DnsResponder::Question> DnsResponder::questions() {
  std::lock_guard<std::mutex> guard(lock_);
  return questions_;
}

std::vector<int> DnsResponder::types_asked(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<int> out;
  for (const Question& q : questions_) {
    if (q.name == lower(name)) out.push_back(q.type);
  }
  return out;
}

bool DnsResponder::wait_questions(const std::string& name, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  // Counts the whole log, so questions that arrived before this call count as well.
  return changed_.wait_for(guard, timeout, [&] {
    size_t n = 0;
    for (const Question& q : questions_) n += q.name == lower(name) ? 1 : 0;
    return n >= count;
  });
}

std::string DnsResponder::build_reply(const std::string& query, const std::string& name, int type) {
  std::string qname;
  int qtype = 0;
  size_t end = 0;
  // The result is ignored because callers pass only packets that have already parsed; end is
  // needed for copying the question.
  parse_question(query, &qname, &qtype, &end);

  std::vector<std::string> addresses;
  bool known = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = answers_.find(name);
    if (it != answers_.end()) {
      known = true;
      // A known name asked for another type, or with an empty list, gives a reply without
      // addresses but no error code.
      if (type == TYPE_A) addresses = it->second.ipv4;
      if (type == TYPE_AAAA) addresses = it->second.ipv6;
    }
  }

  std::string reply = query.substr(0, 2);  // the query's id
  // With recursion desired, a known name gives 0x8580 and an unknown one 0x8583.
  unsigned flags = 0x8000 | 0x0400 | 0x0080;  // response, authoritative, recursion available
  flags |= static_cast<unsigned char>(query[2]) & 0x01 ? 0x0100 : 0;  // recursion desired, echoed
  if (!known) flags |= 3;                                              // NXDOMAIN
  put16(&reply, flags);
  put16(&reply, 1);
  put16(&reply, static_cast<unsigned>(addresses.size()));
  put16(&reply, 0);
  put16(&reply, 0);
  // The question is copied byte for byte, keeping the asker's letter case. It lands at offset 12,
  // where the 0xc00c pointer in each answer refers.
  reply.append(query, 12, end - 12);
  for (const std::string& text : addresses) {
    unsigned char raw[16];
    int family = type == TYPE_A ? AF_INET : AF_INET6;
    if (inet_pton(family, text.c_str(), raw) != 1) continue;
    put16(&reply, 0xc00c);  // the question's name
    put16(&reply, static_cast<unsigned>(type));
    put16(&reply, 1);  // IN
    // Upper half of the 32-bit TTL.
    put16(&reply, 0);
    put16(&reply, 60);  // TTL
    size_t size = family == AF_INET ? 4 : 16;
    put16(&reply, static_cast<unsigned>(size));
    reply.append(reinterpret_cast<const char*>(raw), size);
  }
  return reply;
}

void DnsResponder::send_to(const std::string& packet, const std::vector<unsigned char>& peer) {
  sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(peer.data()),
         static_cast<socklen_t>(peer.size()));
}

void DnsResponder::serve() {
  char buf[1500];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // The stop pipe is checked first, so shutdown wins over waiting questions.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof(peer);
    ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&peer), &peer_len);
    if (n <= 0) continue;
    std::string packet(buf, static_cast<size_t>(n));
    std::string name;
    int type = 0;
    size_t end = 0;
    if (!parse_question(packet, &name, &type, &end)) continue;
    // Only the peer_len bytes filled in are kept, since send_to() passes the vector's size as the
    // address length.
    std::vector<unsigned char> peer_bytes(reinterpret_cast<unsigned char*>(&peer),
                                          reinterpret_cast<unsigned char*>(&peer) + peer_len);
    bool held = false;
    {
      // Logging and parking happen under one lock, so once wait_questions() sees a held question,
      // release() will find its packet.
      std::lock_guard<std::mutex> guard(lock_);
      questions_.push_back({name, type});
      auto it = held_.find(name);
      if (it != held_.end()) {
        it->second.push_back({packet, peer_bytes});
        held = true;
      }
    }
    changed_.notify_all();
    if (!held) send_to(build_reply(packet, name, type), peer_bytes);
  }
}

}  // namespace vt
