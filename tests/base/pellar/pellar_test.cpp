// The utility library: strings, Base64, hex, the proxy-bypass wildcard and the chunk framing
// reader. Inputs that must not be read past their length are given in exact-sized heap buffers
// without a terminator, so the sanitizer build catches any over-read.
#include "base/pellar/pellar.h"
#include "support/peers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// Checks encoders, decoders, string helpers, a chunk reader fed one byte at a time and time
// stamps, mostly through tables of inputs and expected results. Buffers the library returns are
// held in CStr or Bytes, which release them with free, because the default delete must not be used
// on malloc memory. read_chunked drives the chunk reader over whole bodies, while the transition
// table checks the same reader one step at a time from a chosen state. The locale test changes a
// process-wide setting and puts it back when it leaves.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using CStr = std::unique_ptr<char, FreeDeleter>;
using Bytes = std::unique_ptr<unsigned char, FreeDeleter>;

// An exact-sized copy without a terminator.
std::unique_ptr<char[]> unterminated(const std::string& s) {
  // An empty string still gets one byte. Otherwise the size is exact, so index s.size() already
  // lies outside the buffer.
  std::unique_ptr<char[]> buf(new char[s.size() ? s.size() : 1]);
  std::memcpy(buf.get(), s.data(), s.size());
  return buf;
}

// Takes over a list that ends with a null pointer, copies each string and frees it. A null list
// also gives an empty vector, so a caller that must tell the two apart has to check the pointer
// first.
std::vector<std::string> take_split(char** parts) {
  std::vector<std::string> out;
  if (!parts) return out;
  for (char** p = parts; *p; ++p) {
    out.emplace_back(*p);
    std::free(*p);
  }
  // The array goes last, because the loop still reads the next pointer from it after freeing a
  // string.
  std::free(parts);
  return out;
}

// ---- Base64 -------------------------------------------------------------------------------------

TEST(Base64, EncodeIsPaddedStandardAlphabet) {
  // The last row reaches both symbols of the alphabet: the bits of fb ff bf regroup into 62, 63,
  // 62, 63, which are "+", "/", "+", "/".
  struct Case {
    std::string in, out;
  } cases[] = {
      {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {"ABCD", "QUJDRA=="}, {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  for (const auto& c : cases) {
    size_t n = 0;
    CStr enc(base64_encode(&n, reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size()));
    ASSERT_TRUE(enc) << c.in;
    EXPECT_EQ(std::string(enc.get()), c.out);
    // The reported length includes the padding but not the terminator: "A" gives 4.
    EXPECT_EQ(n, c.out.size());
  }
  EXPECT_EQ(base64_encode(nullptr, nullptr, 3), nullptr);
  EXPECT_EQ(base64_encode(nullptr, reinterpret_cast<const unsigned char*>("x"), 0), nullptr);
}

// An example of the padded case: in "QUI=" the letters stand for 16, 20 and 8, whose 18 bits hold
// 0x41, 0x42 and two spare bits, so the result is "AB".
TEST(Base64, StrictDecodeTable) {
  struct Case {
    const char* name;
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"padded one byte", "QQ==", true, "A"},
      {"padded two bytes", "QUI=", true, "AB"},
      {"full group", "QUJD", true, "ABC"},
      // An unpadded final group is dropped on purpose: callers rely on full groups only.
      {"unpadded tail dropped", "QQ", true, ""},
      {"unpadded tail after a group", "QUJDQUI", true, "ABC"},
      {"CRLF skipped", "QUJD\r\nQUJD", true, "ABCABC"},
      {"LF skipped", "QUJD\nQUI=\n", true, "ABCAB"},
      {"lone CR refused", "QUJD\rQUJD", false, ""},
      {"alphabet after pad", "QQ=A", false, ""},
      {"third pad", "QQ===", false, ""},
      {"outside alphabet", "QU*D", false, ""},
      {"blank refused", "QU D", false, ""},
      {"high byte", "QU\xc3\xa9", false, ""},
      {"group after padded group", "QQ==QUJD", false, ""},
  };
  for (const auto& c : cases) {
    auto buf = unterminated(c.in);
    // A start value no row expects, so a decoder that returns a buffer without setting the length
    // is caught. The "QQ" row needs this: it succeeds with length 0.
    size_t n = 12345;
    Bytes dec(base64_decode(&n, buf.get(), static_cast<long>(c.in.size())));
    if (!c.ok) {
      EXPECT_FALSE(dec) << c.name;
      continue;
    }
    ASSERT_TRUE(dec) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dec.get()), n), c.out) << c.name;
    // The byte after the data is zero, so decoded text can be used as a C string; n remains the
    // true length, as the data may hold zeros itself.
    EXPECT_EQ(dec.get()[n], 0) << c.name << ": spare zero byte";
  }
}

TEST(Base64, DecodeRefusesEmptyInputAndHonoursLength) {
  EXPECT_EQ(base64_decode(nullptr, nullptr, 4), nullptr);
  EXPECT_EQ(base64_decode(nullptr, "QUJD", 0), nullptr);
  // The length is signed, so a negative one has to be refused before it is used as a size.
  EXPECT_EQ(base64_decode(nullptr, "QUJD", -1), nullptr);
  // Only the given length counts: two characters of a longer text form a short group.
  size_t n = 99;
  Bytes dec(base64_decode(&n, "QUJD", 2));
  ASSERT_TRUE(dec);
  EXPECT_EQ(n, 0u);
}

TEST(Base64, RoundTripsEveryLength) {
  std::vector<unsigned char> data;
  // Lengths 1 to 70 cover every remainder of division by 3, and so endings with no, one and two
  // pad characters.
  for (int len = 1; len <= 70; ++len) {
    // The cast wraps at 256, which spreads the values while keeping them the same on each run:
    // length 1 adds 48, length 7 adds 270 - 256 = 14.
    data.push_back(static_cast<unsigned char>(len * 37 + 11));
    size_t elen = 0;
    CStr enc(base64_encode(&elen, data.data(), data.size()));
    ASSERT_TRUE(enc);
    auto buf = unterminated(std::string(enc.get(), elen));
    size_t dlen = 0;
    Bytes dec(base64_decode(&dlen, buf.get(), static_cast<long>(elen)));
    ASSERT_TRUE(dec);
    ASSERT_EQ(dlen, data.size());
    EXPECT_EQ(std::memcmp(dec.get(), data.data(), dlen), 0) << len;
  }
}

// ---- hexadecimal --------------------------------------------------------------------------------

TEST(Hex, HexifyAndBack) {
  // The leading zero byte shows that the length, not a terminator, ends the input, and 0xff would
  // show up a byte widened with its sign.
  const unsigned char bytes[] = {0x00, 0xAB, 0x10, 0xff};
  CStr hex(hexify(bytes, sizeof bytes));
  ASSERT_TRUE(hex);
  EXPECT_STREQ(hex.get(), "00ab10ff");
  EXPECT_EQ(hexify(nullptr, 2), nullptr);
  EXPECT_EQ(hexify(bytes, 0), nullptr);
}

TEST(Hex, HexToAsciiTable) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"00ab", std::string("\x00\xab", 2)},
      {"00AB", std::string("\x00\xab", 2)},
      {"zz", ""},               // the first scan fails: empty buffer
      {"41zz42", "A"},          // stops at the first failed scan
      {"414", "A"},             // odd length: len / 2 bytes at most
      {"4142434445", "ABCDE"},
  };
  for (const auto& c : cases) {
    auto buf = unterminated(c.in);
    Bytes out(hex_to_ascii(buf.get(), c.in.size()));
    ASSERT_TRUE(out) << c.in;
    // The function returns no length, so the test reads as many bytes as the row expects and then
    // requires a zero. For "414" that is one byte, "A", followed by zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.get()), c.out.size()), c.out) << c.in;
    EXPECT_EQ(out.get()[c.out.size()], 0) << c.in;
  }
  EXPECT_EQ(hex_to_ascii(nullptr, 4), nullptr);
  EXPECT_EQ(hex_to_ascii("00", 0), nullptr);
}

// ---- proxy-bypass wildcard ----------------------------------------------------------------------

TEST(Wildcard, BypassMatchTable) {
  struct Case {
    const char* pattern;
    const char* host;
    int match;
  } cases[] = {
      {"*", "gw.example.com", 1},
      {"*", "", 1},
      {"10.*", "10.1.2.3", 1},
      {"10.*.5", "10.1.5", 1},
      // No backtracking: '*' takes the shortest run before the next pattern byte. Kept as is:
      // bypass lists are written for this matcher.
      {"10.*.5", "10.1.2.5", 0},
      {"*.example.com", "a.example.com", 1},
      {"*.example.com", "a.b.example.com", 0},
      {"a**b", "axxb", 1},
      {"a*", "a", 1},
      {"a*b", "a", 0},
      {"gw:*", "gw:443", 1},
      {"gw", "GW", 0},  // case-sensitive
      {"abc", "abcd", 0},
      {"abcd", "abc", 0},
      {"", "", 1},
      {"", "a", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bypass_proxy_for_hnip(c.pattern, c.host), c.match) << c.pattern << " vs " << c.host;
  // A null pattern or host counts as no match, unlike two empty strings, which match.
  EXPECT_EQ(bypass_proxy_for_hnip(nullptr, "a"), 0);
  EXPECT_EQ(bypass_proxy_for_hnip("a", nullptr), 0);
}

TEST(Wildcard, MatchstarMovesTheCursor) {
  const char* s = "abc.def";
  const char* cur = s;
  // The cursor stops on the byte found, not behind it, so the caller still has that byte to
  // compare.
  EXPECT_EQ(matchstar('.', &cur), 1);
  EXPECT_EQ(cur, s + 3);
  // This search goes on from the dot, not from the start of s. A failed search uses up the rest of
  // the text, so a caller that wants the old position has to keep it.
  EXPECT_EQ(matchstar('x', &cur), 0);
  EXPECT_EQ(*cur, '\0');
}

// ---- chunk framing ------------------------------------------------------------------------------

// Reads a whole chunked body the way the runtime does: framing bytes through the reader, data
// bytes by the announced count. Returns 1 complete, -1 malformed, 0 ran out of input.
int read_chunked(const std::string& wire, std::string* body) {
  // These two variables carry the reader's progress from one byte to the next, so they must
  // outlive the loop body. State 0 with value 0 is the start of a size line.
  int state = 0;
  long value = 0;
  size_t i = 0;
  while (i < wire.size()) {
    // The index moves on before the result is looked at, so when a chunk size is complete i
    // already points at the first data byte.
    int r = http_parse_chunked(&state, &value, wire[i++]);
    // 1 asks for another framing byte. On 0 the value decides: negative is malformed, zero ends
    // the body, and a positive value is the number of data bytes that follow.
    if (r == 1) continue;
    if (value < 0) return -1;
    if (value == 0) return 1;
    // Comparing with the bytes left avoids adding a large announced size to i, which could
    // overflow. In "5\r\nhel" three bytes remain for a size of 5, so nothing is appended.
    if (wire.size() - i < static_cast<size_t>(value)) return 0;
    body->append(wire, i, static_cast<size_t>(value));
    // The data is skipped without the reader seeing it. Its state now expects the CRLF that closes
    // the chunk, which is why "helloX" fails only after "hello" is in the body.
    i += static_cast<size_t>(value);
  }
  return 0;
}

// In the two-chunk row, "A" announces 10 bytes and "b" 11. The second size must replace the first:
// if the digits were added to the old value, it would be 10 * 16 + 11 = 171.
TEST(Chunked, ReaderFedByteByByte) {
  struct Case {
    const char* name;
    std::string wire;
    int result;
    std::string body;
  } cases[] = {
      {"one chunk", "5\r\nhello\r\n0\r\n\r\n", 1, "hello"},
      {"two chunks, hex sizes", "A\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n", 1, "0123456789abcdefghijk"},
      {"empty body", "0\r\n\r\n", 1, ""},
      {"leading zeros", "005\r\nhello\r\n0\r\n\r\n", 1, "hello"},
      {"truncated", "5\r\nhel", 0, ""},
      {"extension refused", "5;x=1\r\nhello\r\n0\r\n\r\n", -1, ""},
      {"LF without CR", "5\nhello\r\n0\r\n\r\n", -1, ""},
      {"not hex", "G\r\n", -1, ""},
      {"empty size line", "\r\n", -1, ""},
      {"data without CRLF", "5\r\nhelloX\r\n", -1, "hello"},
      {"trailer refused", "0\r\nX: y\r\n\r\n", -1, ""},
      {"size overflowing a long", "FFFFFFFFFFFFFFFFF\r\n", -1, ""},
  };
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(read_chunked(c.wire, &body), c.result) << c.name;
    EXPECT_EQ(body, c.body) << c.name;
  }
}

// State 0 awaits the first size digit, 1 takes more digits or CR, 2 awaits LF, and 3 and 4 await
// the CR and LF after the data. A digit shifts the value by 16, so 7 followed by "f" gives 7 * 16
// + 15 = 127. A refused byte sets the value to -1 and leaves the state as it was, also for the
// unknown state 9. After a zero size, state 2 returns 1 rather than 0, because the closing CRLF
// must still come; state 4 then ends the body.
TEST(Chunked, TransitionTable) {
  struct Step {
    int state;
    long value;
    char byte;
    int result, new_state;
    long new_value;
  } steps[] = {
      {0, 0, '7', 1, 1, 7},   {0, 0, '\r', 0, 0, -1}, {0, 0, '\n', 0, 0, -1}, {0, 0, 'x', 0, 0, -1},
      {1, 7, 'f', 1, 1, 127}, {1, 7, '\r', 1, 2, 7},  {1, 7, '\n', 0, 1, -1}, {1, 7, ' ', 0, 1, -1},
      {2, 7, '\n', 0, 3, 7},  {2, 0, '\n', 1, 3, 0},  {2, 7, '1', 0, 2, -1},  {2, 7, '\r', 0, 2, -1},
      {3, 7, '\r', 1, 4, 7},  {3, 7, '\n', 0, 3, -1}, {3, 7, 'a', 0, 3, -1},
      {4, 7, '\n', 1, 0, 7},  {4, 0, '\n', 0, 0, 0},  {4, 7, '\r', 0, 4, -1},
      {9, 7, '\n', 0, 9, -1},
  };
  for (const auto& s : steps) {
    int state = s.state;
    long value = s.value;
    // The byte is printed as a number, since CR and LF would be invisible in a failure message.
    EXPECT_EQ(http_parse_chunked(&state, &value, s.byte), s.result) << s.state << " " << int(s.byte);
    EXPECT_EQ(state, s.new_state) << s.state << " " << int(s.byte);
    EXPECT_EQ(value, s.new_value) << s.state << " " << int(s.byte);
  }
}

// ---- strings ------------------------------------------------------------------------------------

TEST(Strings, SplitTable) {
  // Empty pieces are dropped, so ",,," gives a list with no entries. That is not the same as the
  // null returned for an empty input.
  struct Case {
    const char* in;
    char delim;
    std::vector<std::string> out;
  } cases[] = {
      {"a,,b,", ',', {"a", "b"}},
      {",a", ',', {"a"}},
      {"abc", ',', {"abc"}},
      {",,,", ',', {}},
      {"x y  z", ' ', {"x", "y", "z"}},
  };
  for (const auto& c : cases) {
    // The split writes into its input, so it gets a writable copy rather than the literal.
    std::string in(c.in);
    char** parts = str_split(&in[0], c.delim);
    ASSERT_NE(parts, nullptr) << c.in;
    EXPECT_EQ(take_split(parts), c.out) << c.in;
  }
  char empty[] = "";
  EXPECT_EQ(str_split(empty, ','), nullptr);
  EXPECT_EQ(str_split(nullptr, ','), nullptr);
  char cut[] = "a,b";
  // take_split frees each piece, so the pieces are allocations of their own and do not point into
  // cut, which lives on the stack.
  take_split(str_split(cut, ','));
  EXPECT_EQ(cut[1], '\0') << "the input is cut in place";
}

TEST(Strings, ReplaceTable) {
  // Matching runs from left to right: in "aaa" the first two letters become "b" and the single "a"
  // left over stays, giving "ba". A null replacement deletes the match, while an empty pattern is
  // refused with null.
  struct Case {
    const char* in;
    const char* pattern;
    const char* repl;
    const char* out;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},  // no overlapping matches
      {"abcabc", "b", nullptr, "acac"},
      {"abc", "x", "y", "abc"},
      {"ab", "b", "bbb", "abbb"},
      {"__A__/__B__", "__A__", "__Z__", "__Z__/__B__"},
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) {
    CStr out(str_replace(c.in, c.pattern, c.repl));
    ASSERT_TRUE(out) << c.in;
    EXPECT_STREQ(out.get(), c.out);
  }
  EXPECT_EQ(str_replace(nullptr, "a", "b"), nullptr);
  EXPECT_EQ(str_replace("abc", nullptr, "b"), nullptr);
  EXPECT_EQ(str_replace("abc", "", "b"), nullptr);
}

TEST(Strings, ConcatenateOwnership) {
  EXPECT_EQ(string_concatenate(nullptr, nullptr), nullptr);

  // With a null head the result is a fresh copy of the tail, so passing a literal is fine and the
  // result can be freed.
  CStr from_tail(string_concatenate(nullptr, "a"));
  ASSERT_TRUE(from_tail);
  EXPECT_STREQ(from_tail.get(), "a");

  char* head = strdup("a");
  CStr copy(string_concatenate(head, nullptr));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), head) << "a NULL tail gives a new copy; the head stays the caller's";
  EXPECT_STREQ(head, "a");
  std::free(head);

  // With both parts given, the head passes to the function, which may reallocate it. It must come
  // from malloc, and only the result is freed afterwards.
  CStr grown(string_concatenate(strdup("ab"), "cd"));
  EXPECT_STREQ(grown.get(), "abcd");

  // Appending a string to itself: the tail moves with the head's reallocation.
  char* self = strdup("abcdefghijklmnopqrstuvwxyz0123456789");
  // self has no free of its own, because doubled owns the memory from here on.
  CStr doubled(string_concatenate(self, self));
  EXPECT_STREQ(doubled.get(), "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789");
}

TEST(Strings, PrependAndListJoin) {
  // Exactly four bytes with no room for a terminator, so the length passed has to be relied on.
  // buf is not used or freed after the call; only the result is.
  char* buf = static_cast<char*>(std::malloc(4));
  std::memcpy(buf, "path", 4);
  CStr path(string_prepend(buf, 4, "/", 1));
  ASSERT_TRUE(path);
  EXPECT_STREQ(path.get(), "/path");
  EXPECT_EQ(string_prepend(nullptr, 0, "/", 1), nullptr);

  char a[] = "a", b[] = "bb", c[] = "c";
  char* list[] = {a, b, c};
  char* joined = nullptr;
  ASSERT_EQ(get_list_concatenated(list, 3, ", ", &joined), 0);
  EXPECT_STREQ(joined, "a, bb, c");
  std::free(joined);
  // joined still holds the address just freed, so the function must treat it purely as output and
  // neither read nor free the old value.
  ASSERT_EQ(get_list_concatenated(list, 1, ", ", &joined), 0);
  EXPECT_STREQ(joined, "a");
  std::free(joined);
  EXPECT_EQ(get_list_concatenated(list, 0, ",", &joined), -1);
  EXPECT_EQ(get_list_concatenated(nullptr, 1, ",", &joined), -1);
  EXPECT_EQ(get_list_concatenated(list, 1, nullptr, &joined), -1);
}

TEST(Strings, SmallHelpers) {
  EXPECT_EQ(m_strlen(nullptr), 0u);
  EXPECT_EQ(string_length("abc"), 3u);
  EXPECT_EQ(m_memset(nullptr, 0, 3), nullptr);
  char wipe[4] = "abc";
  // A size of 0 returns null even for a valid buffer, so null does not by itself mean a bad
  // pointer.
  EXPECT_EQ(m_memset(wipe, 0, 0), nullptr);
  EXPECT_EQ(m_memset(wipe, 'x', 2), wipe);
  EXPECT_EQ(std::string(wipe), "xxc");

  char dst[8] = "ab";
  // The second argument is the offset to write at and the last one the number of bytes to take, so
  // "cd" lands behind "ab" and a terminator follows.
  buff_concat(dst, 2, "cdef", 2);
  EXPECT_STREQ(dst, "abcd");
  // Copying nothing still writes the terminator at offset 1, which cuts "abcd" down to "a".
  buff_concat(dst, 1, "zz", 0);
  EXPECT_STREQ(dst, "a");

  int first = -7, last = -7;
  find_first_and_last_occurence_of_character("a.b.c", 5, '.', &first, &last);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 3);
  // The results of the first search survive a search without a hit, so callers must set start
  // values of their own before they can detect one.
  find_first_and_last_occurence_of_character("abc", 3, '.', &first, &last);
  EXPECT_EQ(first, 1) << "untouched when absent";

  char up[] = "ntlm user";
  EXPECT_STREQ(ucase(up, 4), "NTLM user");
  // A length of 0 means up to the terminator, not nothing. The change is made in place, so the
  // "NTLM" of the previous call is still there.
  EXPECT_STREQ(ucase(up, 0), "NTLM USER");
  EXPECT_EQ(ucase(nullptr, 0), nullptr);

  unsigned char wide[6] = {9, 9, 9, 9, 9, 9};
  // Each character becomes itself plus a zero byte. Two characters fill four bytes, and the 9s
  // left at the end show that no wide terminator is written.
  ascii_to_unicode_le(wide, "Ab", 2);
  const unsigned char want[6] = {'A', 0, 'b', 0, 9, 9};
  EXPECT_EQ(std::memcmp(wide, want, 6), 0);

  EXPECT_EQ(network_byte_order(0x11223344u), 0x44332211u);
}

// The last argument limits where a match may start, not how many bytes are compared: 8 allows
// positions 0 to 7, and 0 allows none.
TEST(Strings, BoundedCaseInsensitiveSearch) {
  EXPECT_EQ(m_strcasestr("HTTP://h", "http://", 8), 1);
  EXPECT_EQ(m_strcasestr("1234567http://h", "http://", 8), 1);   // starts at position 7
  EXPECT_EQ(m_strcasestr("12345678http://h", "http://", 8), 0);  // starts at position 8
  EXPECT_EQ(m_strcasestr("12345678http://h", "http://", 9), 1);
  // Setting bit 0x20 turns "@" (0x40) into 0x60, which is the backquote, so folding case this way
  // also equates a few characters that are not letters.
  EXPECT_EQ(m_strcasestr("a@b", "a`b", 3), 1) << "the 0x20 fold equates @ and `";
  EXPECT_EQ(m_strcasestr("abc", "abc", 0), 0);
  EXPECT_EQ(m_strcasestr("", "a", 5), 0);
  EXPECT_EQ(m_strcasestr("ab", "abc", 5), 0);
}

TEST(Strings, BoundedCopies) {
  char buf[8] = "ab";
  EXPECT_EQ(strlcat(buf, "cd", sizeof buf), 4u);
  EXPECT_STREQ(buf, "abcd");
  // Here the buffer size comes second and the count last, unlike the call above. Two of the six
  // characters are taken, and the result is the new total, 4 + 2 = 6.
  EXPECT_EQ(strlncat(buf, sizeof buf, "efghij", 2), 6u);
  EXPECT_STREQ(buf, "abcdef");
  char dst[8];
  EXPECT_EQ(m_strlcpy(dst, "hello", sizeof dst), 5u);
  EXPECT_STREQ(dst, "hello");
  EXPECT_EQ(strlncpy(dst, sizeof dst, "worldwide", 3), 3u);
  EXPECT_STREQ(dst, "wor");
  // A destination size of 0 leaves no room even for a terminator, yet the length of the source is
  // still returned.
  EXPECT_EQ(strlncpy(dst, 0, "x", 1), 1u);
}

// ---- time ---------------------------------------------------------------------------------------

TEST(Time, StampsHaveTheirForms) {
  char buf[100];
  ASSERT_GT(getCurrentTimeUTC(buf, sizeof buf), 0);
  EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}UTC)"))) << buf;
  ASSERT_GT(getCurrentTime(buf, sizeof buf), 0);
  EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})"))) << buf;

  // Starting from -1 lets the range check below notice a function that never sets the value.
  long long micros = -1;
  int n = getCurrentTimeInMSec(buf, sizeof buf, &micros);
  ASSERT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
  ASSERT_GE(micros, 0);
  ASSERT_LT(micros, 1000000);
  std::string s(buf);
  // The fraction is not padded: 42 microseconds end the stamp with ":42", not ":000042". It
  // therefore varies in width and must not be read as a decimal fraction.
  std::string tail = ":" + std::to_string(micros);  // no leading zeros
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
  EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}:\d{1,6})"))) << buf;

  CStr epoch(get_current_epoch_timestamp());
  ASSERT_TRUE(epoch);
  // Seconds since 1970 have had ten digits since 2001, so a shorter number points to a wrong clock
  // or unit.
  EXPECT_TRUE(std::regex_match(epoch.get(), std::regex(R"(\d{10,})")));

  struct timeval tv {};
  EXPECT_EQ(m_gettimeofday(&tv, nullptr), 0);
  EXPECT_GT(tv.tv_sec, 0);
  EXPECT_EQ(m_gettimeofday(nullptr, nullptr), 0);
}

TEST(Time, StampsIgnoreTheUserLocale) {
  // The application switches to the user's locale; stamps and upper-casing must not follow it.
  // Turkish upper-cases "i" to a dotted capital I; scripts/install-deps.sh generates both.
  const char* locales[] = {"en_US.UTF-8", "tr_TR.UTF-8"};
  // The destructor also runs when a failed assertion leaves the test early, so later tests do not
  // inherit the changed locale.
  struct Restore {
    // A null locale only queries the setting. The name is copied into a string because later
    // setlocale calls may overwrite the storage it points to.
    std::string locale = std::setlocale(LC_ALL, nullptr);
    ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
  } restore;
  for (const char* loc : locales) {
    if (!std::setlocale(LC_ALL, loc)) QORA_SKIP_WITHOUT_PEER("locales", std::string(loc) + " is not generated");
    char buf[100];
    ASSERT_GT(getCurrentTime(buf, sizeof buf), 0);
    EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})"))) << loc << ": " << buf;
    char user[] = "administrator";
    EXPECT_STREQ(ucase(user, 0), "ADMINISTRATOR") << loc;
  }
}

}  // namespace
