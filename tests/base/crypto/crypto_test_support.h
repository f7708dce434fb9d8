// Shared pieces of the crypto tests: the committed known-answer vectors, hex helpers, owning
// pointers for the library's malloc'd outputs, a scratch directory and the openssl command line.
#pragma once

#include <json-c/json.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Heap = std::unique_ptr<T, FreeDeleter>;

// The parsed crypto_vectors.json (loaded once; aborts the test run when it is unreadable).
json_object* vectors();
// Member of an object; fails the calling test (ADD_FAILURE) and returns NULL when absent.
json_object* member(json_object* obj, const char* key);
std::string str(json_object* obj, const char* key);
int num(json_object* obj, const char* key);
Bytes hex(json_object* obj, const char* key);
std::vector<json_object*> array(json_object* obj, const char* key);

Bytes from_hex(const std::string& text);
std::string to_hex(const unsigned char* data, size_t len);
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }
inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A fresh directory under TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes the bytes to a file in the directory and returns its path.
  std::string write(const std::string& name, const std::string& data) const;
  std::string write(const std::string& name, const Bytes& data) const;

 private:
  std::string path_;
};

Bytes read_file(const std::string& path);

// Runs "openssl <args>" through the shell with stderr folded into stdout. Returns the exit
// status and fills *output.
int run_openssl(const std::string& args, std::string* output);

// Collects the core's log lines while alive (all levels).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& needle) const;

 private:
  static void sink(void* ctx, int level, const char* line);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace crypto_test
