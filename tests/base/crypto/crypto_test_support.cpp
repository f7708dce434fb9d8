/*
 * Reads the known-answer vectors and gives the crypto tests hex conversion, scratch files, the
 * openssl command and captured log lines. The JSON readers all go through member, which records a
 * failure for a missing entry and lets them return an empty or zero value, so the test runs on.
 * LogCapture hands its sink and its State to the core log when built and withdraws them when
 * destroyed; the mutex in State guards the lines in between.
 */
#include "crypto_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "base/pellar/core_log.h"

namespace crypto_test {

json_object* vectors() {
  // Initialised on the first call, under the language's own lock, and never released, so pointers
  // into the document stay valid for the whole run.
  static json_object* doc = [] {
    const std::string path = std::string(QORA_SOURCE_DIR) + "/tests/base/crypto/crypto_vectors.json";
    json_object* d = json_object_from_file(path.c_str());
    if (!d) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      std::abort();
    }
    return d;
  }();
  return doc;
}

json_object* member(json_object* obj, const char* key) {
  json_object* v = nullptr;
  // The value is borrowed from obj: json-c adds no reference here, so callers must not release it.
  if (!obj || !json_object_object_get_ex(obj, key, &v)) {
    ADD_FAILURE() << "vector member missing: " << key;
    return nullptr;
  }
  return v;
}

std::string str(json_object* obj, const char* key) {
  json_object* v = member(obj, key);
  return v ? json_object_get_string(v) : std::string();
}

int num(json_object* obj, const char* key) {
  json_object* v = member(obj, key);
  return v ? json_object_get_int(v) : 0;
}

Bytes hex(json_object* obj, const char* key) { return from_hex(str(obj, key)); }

std::vector<json_object*> array(json_object* obj, const char* key) {
  std::vector<json_object*> out;
  json_object* v = member(obj, key);
  if (!v) return out;
  // The elements are borrowed from the document as well.
  for (size_t i = 0; i < json_object_array_length(v); ++i) out.push_back(json_object_array_get_idx(v, i));
  return out;
}

Bytes from_hex(const std::string& text) {
  Bytes out;
  // Testing i + 1 avoids size() - 1, which would wrap round for an empty text. A single digit left
  // over is dropped: "abc" gives only 0xab.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string to_hex(const unsigned char* data, size_t len) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    // High half first: 0x4f gives '4', then 'f'.
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qora-crypto-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable copy that ends in a zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& data) const {
  const std::string p = file(name);
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(p, std::ios::binary) << data;
  return p;
}

std::string TempDir::write(const std::string& name, const Bytes& data) const {
  return write(name, std::string(data.begin(), data.end()));
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty result, the same as an empty file.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int run_openssl(const std::string& args, std::string* output) {
  // The shell splits args, so the caller has to quote paths with blanks.
  const std::string cmd = "openssl " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (output) *output = text;
  // -1 stands for a command ended by a signal, and above for a pipe that could not be opened.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct LogCapture::State {
  mutable std::mutex lock;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(new State) { core_log_configure(&LogCapture::sink, state_.get(), CORE_LOG_REQRESP); }

// Runs before state_ is destroyed, so the log lets go of the pointer while it is still valid.
LogCapture::~LogCapture() { core_log_clear_if_owner(&LogCapture::sink, state_.get()); }

void LogCapture::sink(void* ctx, int, const char* line) {
  State* s = static_cast<State*>(ctx);
  std::lock_guard<std::mutex> guard(s->lock);
  // Stores a copy, so the text need not outlive the call.
  s->lines.emplace_back(line);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->lines;
}

bool LogCapture::contains(const std::string& needle) const {
  // lines() returns a copy and has released the lock by then, so logging can go on during the
  // search.
  for (const std::string& l : lines()) {
    if (l.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace crypto_test
