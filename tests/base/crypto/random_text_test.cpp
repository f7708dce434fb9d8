// The two random-text generators.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_errors.h"
#include "crypto_test_support.h"

using namespace crypto_test;

TEST(RandomInteger, ExactBitsAndLengthRules) {
  for (int round = 0; round < 50; ++round) {
    Heap<char> text(generate_random_integer_ex(16, 0));
    ASSERT_NE(nullptr, text.get());
    const long value = std::strtol(text.get(), nullptr, 10);
    EXPECT_GE(value, 32768) << "highest bit set";
    EXPECT_LE(value, 65535);
  }
  Heap<char> whole(generate_random_integer_ex(128, 0));
  ASSERT_NE(nullptr, whole.get());
  const size_t digits = std::strlen(whole.get());
  EXPECT_GE(digits, 39u);  // 2^127 has 39 digits
  for (size_t i = 0; i < digits; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(whole.get()[i])));

  // Longer than the digits: the digits repeat from the first one.
  Heap<char> longer(generate_random_integer_ex(16, 12));
  ASSERT_NE(nullptr, longer.get());
  ASSERT_EQ(12u, std::strlen(longer.get()));
  EXPECT_EQ(std::string(longer.get(), 5), std::string(longer.get() + 5, 5));
  EXPECT_EQ(longer.get()[0], longer.get()[10]);
  // Shorter: the first digits.
  Heap<char> shorter(generate_random_integer_ex(64, 3));
  ASSERT_NE(nullptr, shorter.get());
  EXPECT_EQ(3u, std::strlen(shorter.get()));

  EXPECT_EQ(nullptr, generate_random_integer_ex(0, 0));
  EXPECT_EQ(nullptr, generate_random_integer_ex(16, -1));
}

TEST(RandomAlphanumeric, LengthAlphabetAndRepetition) {
  char* text = nullptr;
  int len = 0;
  ASSERT_EQ(0, generate_random_alphanumeric_ex(100, &text, &len));
  Heap<char> owner(text);
  ASSERT_EQ(100, len);
  ASSERT_EQ(100u, std::strlen(text));
  EXPECT_EQ(text[0], text[88]) << "the 88-character Base64 text repeats";
  EXPECT_EQ(std::string(text, 12), std::string(text + 88, 12));
  EXPECT_EQ("==", std::string(text + 86, 2));
  for (int i = 0; i < 86; ++i) {
    const char c = text[i];
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') << c;
  }

  char* a = nullptr;
  char* b = nullptr;
  ASSERT_EQ(0, generate_random_alphanumeric_ex(32, &a, &len));
  ASSERT_EQ(0, generate_random_alphanumeric_ex(32, &b, &len));
  EXPECT_STRNE(a, b) << "a fresh random number each call";
  std::free(a);
  std::free(b);

  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, generate_random_alphanumeric_ex(0, &text, &len));
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, generate_random_alphanumeric_ex(10, nullptr, &len));
  EXPECT_EQ(CORE_CRYPTO_ERR_INVALID_ARGUMENT, generate_random_alphanumeric_ex(10, &text, nullptr));
}
