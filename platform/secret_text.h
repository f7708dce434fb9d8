// A secret (password, key) held in memory: wiped when replaced, cleared or destroyed, never
// copied by accident (copies are explicit through assign).
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <string>
#include <utility>

class SecretText {
 public:
  // Kept on the heap (beyond the small-string buffer) so that moves swap pointers instead of
  // copying characters through temporaries.
  SecretText() { text_.reserve(kMinCapacity); }
  explicit SecretText(const std::string& text) : SecretText() { assign(text.data(), text.size()); }
  SecretText(const char* data, size_t size) : SecretText() { assign(data, size); }
  SecretText(SecretText&& other) noexcept : SecretText() { swap(other); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      clear();
      swap(other);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { clear(); }

  void assign(const char* data, size_t size) {
    clear();
    // Reserve first so that the text never reallocates (which would leave a copy behind).
    text_.reserve(size < kMinCapacity ? kMinCapacity : size);
    text_.append(data, size);
  }
  // Empties the text and makes room for size bytes that the caller writes through the
  // returned pointer (so a secret can be produced in place).
  char* prepare(size_t size) {
    clear();
    text_.reserve(size < kMinCapacity ? kMinCapacity : size);
    text_.resize(size);
    return &text_[0];
  }
  void clear() {
    if (text_.capacity() > 0) OPENSSL_cleanse(&text_[0], text_.capacity());
    text_.clear();
  }
  void swap(SecretText& other) noexcept { text_.swap(other.text_); }

  const std::string& str() const { return text_; }
  const char* data() const { return text_.data(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  bool operator==(const SecretText& other) const { return text_ == other.text_; }

 private:
  static constexpr size_t kMinCapacity = 32;
  std::string text_;
};

// Wipes a std::string that held a secret and empties it.
inline void platform_wipe(std::string* text) {
  if (text->capacity() > 0) OPENSSL_cleanse(&(*text)[0], text->capacity());
  text->clear();
}
