/*
 * Builds, cuts, converts and compares C strings and byte buffers, formats the current time, and
 * reads chunk framing one byte at a time. The functions that build a new text mostly work alike:
 * measure the result, allocate once, fill, and give NULL when memory runs out. Nothing is
 * remembered between calls; where progress must survive, as in the chunk reader, it lives in
 * variables the caller passes in. Two functions grow their argument with realloc, so after a
 * success the caller must use the returned pointer and drop the old one.
 */
#include "base/pellar/pellar.h"

#include <openssl/crypto.h>

#include <cassert>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

size_t m_strlen(const char* s) { return s ? std::strlen(s) : 0; }

size_t string_length(const char* s) { return m_strlen(s); }

void* m_memset(void* buf, int fill, size_t len) {
  if (!buf || len == 0) return nullptr;
  if (fill == 0) {
    OPENSSL_cleanse(buf, len);
  } else {
    std::memset(buf, fill, len);
  }
  return buf;
}

char* take_plain_text(unsigned char* plain, size_t len) {
  char* text = static_cast<char*>(std::malloc(len + 1));
  if (text) {
    if (len) std::memcpy(text, plain, len);
    text[len] = '\0';
  }
  // Runs even when the allocation failed, since the caller has given the bytes up. The wipe must
  // come before free, which may leave the contents in the heap.
  if (plain) {
    m_memset(plain, 0, len);
    std::free(plain);
  }
  return text;
}

// Needs a non-NULL string; calloc's spare zero byte is the terminator.
static char* dup_text(const char* s) {
  size_t n = std::strlen(s);
  char* out = static_cast<char*>(std::calloc(n + 1, 1));
  if (out) std::memcpy(out, s, n);
  return out;
}

char* string_concatenate(char* head, const char* tail) {
  if (!head && !tail) return nullptr;
  if (!head) return dup_text(tail);
  if (!tail) return dup_text(head);
  size_t hl = std::strlen(head), tl = std::strlen(tail);
  // A tail that lies inside the head (appending a string to itself) moves with the realloc.
  uintptr_t h0 = reinterpret_cast<uintptr_t>(head), t0 = reinterpret_cast<uintptr_t>(tail);
  // The upper bound includes the head's terminator, so an empty tail pointing there counts as
  // inside. For head "ab" and tail head + 1, tail_at is 1; after the realloc, "b" is read from
  // grown + 1 and the result is "abb". Reading through the old tail pointer could touch freed
  // memory.
  bool tail_in_head = t0 >= h0 && t0 <= h0 + hl;
  size_t tail_at = tail_in_head ? static_cast<size_t>(t0 - h0) : 0;
  char* grown = static_cast<char*>(std::realloc(head, hl + tl + 1));
  if (!grown) return nullptr;
  std::memmove(grown + hl, tail_in_head ? grown + tail_at : tail, tl);
  grown[hl + tl] = '\0';
  return grown;
}

char* string_prepend(char* buf, size_t len, const char* prefix, size_t prefix_len) {
  if (!buf || !prefix) return nullptr;
  char* grown = static_cast<char*>(std::realloc(buf, len + prefix_len + 1));
  if (!grown) return nullptr;
  // The old bytes must move up before the prefix is written over their place, and memmove is
  // needed because the two ranges can overlap. With "abc" and prefix "xy", "abc" goes to offsets 2
  // to 4 and the terminator to 5. The prefix must not point into buf, which realloc may have
  // moved.
  std::memmove(grown + prefix_len, grown, len);
  std::memcpy(grown, prefix, prefix_len);
  grown[len + prefix_len] = '\0';
  return grown;
}

void buff_concat(char* dst, size_t dst_len, const char* src, long count) {
  if (!src || !dst) return;
  // A count of zero or less copies nothing but still terminates dst at dst_len; a NULL src returns
  // earlier and leaves dst as it was.
  if (count <= 0) {
    dst[dst_len] = '\0';
    return;
  }
  std::memcpy(dst + dst_len, src, static_cast<size_t>(count));
  dst[dst_len + static_cast<size_t>(count)] = '\0';
}

int get_list_concatenated(char** list, int count, const char* sep, char** out) {
  if (!list || !sep || !out || count <= 0) return -1;
  size_t total = 0, sl = std::strlen(sep);
  // A NULL entry counts as an empty string but keeps its separators: "a", NULL, "b" joined with
  // "," measure 1+1, 0+1 and 1, which gives the 4 bytes of "a,,b". The copy loop below must apply
  // the same rule, or it would overrun the buffer.
  for (int i = 0; i < count; ++i) total += m_strlen(list[i]) + (i + 1 < count ? sl : 0);
  char* joined = static_cast<char*>(std::calloc(total + 1, 1));
  if (!joined) return -1;
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    size_t n = m_strlen(list[i]);
    if (n) std::memcpy(joined + at, list[i], n);
    at += n;
    if (i + 1 < count) {
      std::memcpy(joined + at, sep, sl);
      at += sl;
    }
  }
  *out = joined;
  return 0;
}

char** str_split(char* str, char delim) {
  if (!str || !*str) return nullptr;
  size_t delims = 0;
  for (const char* p = str; *p; ++p)
    if (*p == delim) ++delims;
  // n delimiters part at most n + 1 tokens, plus one slot for the closing NULL. A delimiter at the
  // very end starts no token, so "a,b," needs 4 - 1 = 3 slots. A text of delimiters alone gives an
  // array holding just the NULL, not a NULL result.
  size_t slots = delims + 2;
  if (str[std::strlen(str) - 1] == delim) --slots;
  char** out = static_cast<char**>(std::calloc(slots, sizeof(char*)));
  if (!out) return nullptr;
  char sep[2] = {delim, '\0'};
  char* save = nullptr;
  size_t n = 0;
  // strtok_r overwrites delimiters in str with NUL, so str must be writable, and it stays cut even
  // when a copy fails.
  for (char* tok = strtok_r(str, sep, &save); tok && n + 1 < slots; tok = strtok_r(nullptr, sep, &save)) {
    out[n] = dup_text(tok);
    if (!out[n]) {
      for (size_t i = 0; i < n; ++i) std::free(out[i]);
      std::free(out);
      return nullptr;
    }
    ++n;
  }
  out[n] = nullptr;
  return out;
}

char* str_replace(const char* str, const char* pattern, const char* replacement) {
  // An empty pattern is refused because strstr would find it at the same place for ever and the
  // counting loop would not end.
  if (!str || !pattern || !*pattern) return nullptr;
  if (!replacement) replacement = "";
  size_t pl = std::strlen(pattern), rl = std::strlen(replacement), count = 0;
  for (const char* p = std::strstr(str, pattern); p; p = std::strstr(p + pl, pattern)) ++count;
  // Adds before it subtracts, so the unsigned sum cannot dip below zero. "aaa" with "aa" replaced
  // by "b" has one match: 3 + 1 - 2 = 2, giving "ba".
  size_t out_len = std::strlen(str) + count * rl - count * pl;
  char* out = static_cast<char*>(std::calloc(out_len + 1, 1));
  if (!out) return nullptr;
  char* w = out;
  const char* r = str;
  for (const char* p = std::strstr(r, pattern); p; p = std::strstr(r, pattern)) {
    std::memcpy(w, r, static_cast<size_t>(p - r));
    w += p - r;
    std::memcpy(w, replacement, rl);
    w += rl;
    // The search goes on behind the match in the source, so inserted replacements are never
    // searched again and the matches equal those counted above.
    r = p + pl;
  }
  std::strcpy(w, r);
  return out;
}

void find_first_and_last_occurence_of_character(const char* buf, size_t len, char c, int* first, int* last) {
  if (!buf) return;
  bool seen = false;
  for (size_t i = 0; i < len; ++i) {
    if (buf[i] != c) continue;
    if (!seen && first) *first = static_cast<int>(i);
    seen = true;
    if (last) *last = static_cast<int>(i);
  }
}

char* ucase(char* s, size_t count) {
  if (!s) return nullptr;
  for (size_t i = 0; s[i] && (count == 0 || i < count); ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');  // ASCII only, whatever the locale
  return s;
}

void ascii_to_unicode_le(unsigned char* dst, const char* src, size_t len) {
  if (!dst || !src) return;
  for (size_t i = 0; i < len; ++i) {
    dst[2 * i] = static_cast<unsigned char>(src[i]);
    dst[2 * i + 1] = 0;
  }
}

uint32_t network_byte_order(uint32_t v) {
  // Reverses the four bytes whatever the host's own order: 0x01020304 becomes 0x04030201, and a
  // second call restores it.
  return ((v & 0xffu) << 24) | ((v & 0xff00u) << 8) | ((v >> 8) & 0xff00u) | (v >> 24);
}

int m_strcasestr(const char* s, const char* needle, size_t count) {
  if (!s || !needle || !*s || !*needle || count == 0) return 0;
  size_t sl = std::strlen(s), nl = std::strlen(needle);
  // count limits where a match may start, not how far it may reach, so count 1 tests for a prefix.
  // The second condition keeps the comparison inside s.
  for (size_t pos = 0; pos < count && pos + nl <= sl; ++pos) {
    size_t i = 0;
    while (i < nl && (s[pos + i] | 0x20) == (needle[i] | 0x20)) ++i;
    if (i == nl) return 1;
  }
  return 0;
}

int matchstar(int c, const char** cursor) {
  const char* p = *cursor;
  while (*p && *p != static_cast<char>(c)) ++p;
  *cursor = p;
  return *p ? 1 : 0;
}

int bypass_proxy_for_hnip(const char* pattern, const char* host) {
  if (!pattern || !host) return 0;
  const char* p = pattern;
  const char* h = host;
  while (*p) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) {  // a trailing star takes the rest of the host
        while (*h) ++h;
        return 1;
      }
      // The star may take nothing: if h already stands on the wanted byte, the cursor stays there.
      // The byte itself is not consumed here but by the ordinary comparison on the next round.
      if (!matchstar(*p, &h)) return 0;
      continue;  // continue with the byte that ended the star
    }
    if (*h != *p) return 0;
    ++p;
    ++h;
  }
  return *h == '\0' ? 1 : 0;
}

static int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// States: 0 expects the first size digit, 1 more digits or CR, 2 the LF after the size, 3 and 4
// the CR and LF that close a chunk. For "1a" the value goes 1, then 1 * 16 + 10 = 26, and the LF
// returns 0 so that the caller reads 26 bytes. A byte that does not fit, such as ";" after the
// size, sets the value to -1 but leaves the state alone, so a new body must start with the state
// set to 0.
int http_parse_chunked(int* state, long* value, char byte) {
  if (!state || !value) return 0;
  int digit = hex_digit_value(byte);
  enum { kOther, kLF, kCR, kHex } cls = digit >= 0 ? kHex : byte == '\n' ? kLF : byte == '\r' ? kCR : kOther;
  switch (*state) {
    case 0:
      if (cls == kHex) {
        *state = 1;
        *value = digit;
        return 1;
      }
      break;
    case 1:
      if (cls == kHex) {
        // A size that no longer fits is malformed framing, not a wrapped number.
        if (*value > (LONG_MAX - digit) / 16) break;
        *value = *value * 16 + digit;
        return 1;
      }
      if (cls == kCR) {
        *state = 2;
        return 1;
      }
      break;
    case 2:
      if (cls == kLF) {
        *state = 3;
        // A zero size has no data to hand over, so the reader continues straight to the closing
        // CRLF, which state 4 then reports as the end of the body. Trailer fields in between are
        // malformed here.
        return *value == 0 ? 1 : 0;
      }
      break;
    case 3:
      if (cls == kCR) {
        *state = 4;
        return 1;
      }
      break;
    case 4:
      if (cls == kLF) {
        *state = 0;
        return *value != 0 ? 1 : 0;
      }
      break;
    default:
      break;
  }
  *value = -1;
  return 0;
}

// ---- bounded copies --------------------------------------------------------------------------

size_t strlncat(char* dst, size_t capacity, const char* src, size_t src_max) {
  size_t slen = strnlen(src, src_max);
  size_t dlen = strnlen(dst, capacity);
  assert(capacity > slen + dlen && "len > slen + dlen");
  if (capacity <= slen + dlen) {  // release builds truncate instead of overrunning
    // dst has no terminator within its capacity, so there is no place to append and nothing is
    // written. Otherwise the text is cut: "abc" plus "defg" in 6 bytes becomes "abcde", and the
    // result is 5, the length stored.
    if (dlen >= capacity) return dlen + slen;
    slen = capacity - 1 - dlen;
  }
  std::memcpy(dst + dlen, src, slen);
  dst[dlen + slen] = '\0';
  return dlen + slen;
}

size_t strlcat(char* dst, const char* src, size_t capacity) { return strlncat(dst, capacity, src, SIZE_MAX); }

size_t strlncpy(char* dst, size_t capacity, const char* src, size_t src_max) {
  size_t slen = strnlen(src, src_max);
  if (capacity == 0) return slen;
  assert(capacity > slen && "len > slen");
  size_t n = slen < capacity ? slen : capacity - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  // Returns the source length found, even when a release build stored less; strlncat returns the
  // stored length when it cuts.
  return slen;
}

size_t m_strlcpy(char* dst, const char* src, size_t capacity) { return strlncpy(dst, capacity, src, SIZE_MAX); }

// ---- time ------------------------------------------------------------------------------------

// "%H:%M:%S" is what "%X" gives in the C locale; spelled out because the application switches
// to the user's locale, where "%X" may add an AM/PM marker.
int getCurrentTimeUTC(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  time_t now = std::time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  // The text has 22 characters, so size must be at least 23. With less, strftime returns 0 and the
  // buffer's contents must not be used.
  return static_cast<int>(std::strftime(buf, size, "%Y-%m-%dT%H:%M:%SUTC", &tmv));
}

int getCurrentTime(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  time_t now = std::time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  return static_cast<int>(std::strftime(buf, size, "%Y-%m-%dT%H:%M:%S", &tmv));
}

int getCurrentTimeInMSec(char* buf, size_t size, long long* micros) {
  if (!buf || size == 0) return 0;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm tmv;
  localtime_r(&secs, &tmv);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tmv);
  long long us = static_cast<long long>(tv.tv_usec);
  if (micros) *micros = us;
  // The last field is the microseconds without leading zeros, so 48213 means 0.048213 s and the
  // length varies. The result is the length the full text needs; a value of size or more means it
  // was cut.
  int n = std::snprintf(buf, size, "%s:%lld", stamp, us);
  return n < 0 ? 0 : n;
}

char* get_current_epoch_timestamp(void) {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return nullptr;
  // 21 bytes hold the longest 64-bit number: a sign, 19 digits and the terminator.
  char* out = static_cast<char*>(std::calloc(21, 1));
  if (!out) return nullptr;
  std::snprintf(out, 21, "%lld", static_cast<long long>(tv.tv_sec));
  return out;
}

int m_gettimeofday(struct timeval* tv, void* /*tz*/) {
  if (tv) gettimeofday(tv, nullptr);
  return 0;
}

// ---- Base64 and hexadecimal ------------------------------------------------------------------

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char* base64_encode(size_t* out_len, const unsigned char* data, size_t len) {
  if (!data || len == 0) return nullptr;
  // Each started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8. The
  // length reported leaves out the terminator.
  size_t n = 4 * ((len + 2) / 3);
  char* out = static_cast<char*>(std::calloc(n + 1, 1));
  if (!out) return nullptr;
  size_t w = 0;
  for (size_t i = 0; i < len; i += 3) {
    // Three bytes are packed into 24 bits, missing ones as zero, and cut into four 6-bit indices.
    // The single byte 0x41 gives v = 0x410000, indices 16 and 16, and so "QQ==".
    uint32_t v = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < len) v |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < len) v |= data[i + 2];
    out[w++] = kB64[(v >> 18) & 63];
    out[w++] = kB64[(v >> 12) & 63];
    out[w++] = i + 1 < len ? kB64[(v >> 6) & 63] : '=';
    out[w++] = i + 2 < len ? kB64[v & 63] : '=';
  }
  if (out_len) *out_len = n;
  return out;
}

static int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

unsigned char* base64_decode(size_t* out_len, const char* text, long len) {
  if (!text || len <= 0) return nullptr;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  size_t n = static_cast<size_t>(len), count = 0, pads = 0;
  // First pass: validate and count the significant characters.
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = t[i];
    // A CR passes only directly before an LF; a lone one falls through to the alphabet check and
    // is refused. The second pass can therefore skip both bytes without looking at their order.
    if (c == '\r' && i + 1 < n && t[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (c == '\n') continue;
    if (c == '=') {
      if (++pads > 2) return nullptr;
    } else if (c >= 128 || b64_value(c) < 0 || pads > 0) {
      return nullptr;
    }
    ++count;
  }
  // An upper bound that counts "=" as a character: 8 characters reserve 6 bytes and the spare one.
  unsigned char* out = static_cast<unsigned char*>(std::calloc((count * 6 + 7) / 8 + 1, 1));
  if (!out) return nullptr;
  // Second pass: full groups of four only; a short final group yields nothing.
  size_t w = 0, g = 0;
  unsigned char group[4];
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = t[i];
    if (c == '\r' || c == '\n') continue;
    group[g++] = c;
    if (g < 4) continue;
    g = 0;
    uint32_t v = 0;
    int eq = 0;
    for (int k = 0; k < 4; ++k) {
      v <<= 6;
      if (group[k] == '=')
        ++eq;
      else
        v |= static_cast<uint32_t>(b64_value(group[k]));
    }
    // Each "=" drops one byte from the end of the group: "QQ==" gives v = 0x410000 with eq = 2, so
    // only 0x41 is stored. Text with no full group still returns a buffer, with length 0.
    out[w++] = static_cast<unsigned char>(v >> 16);
    if (eq < 2) out[w++] = static_cast<unsigned char>(v >> 8);
    if (eq < 1) out[w++] = static_cast<unsigned char>(v);
  }
  if (out_len) *out_len = w;
  return out;
}

char* hexify(const unsigned char* data, size_t len) {
  if (!data || len == 0) return nullptr;
  static const char kHex[] = "0123456789abcdef";
  char* out = static_cast<char*>(std::calloc(2 * len + 1, 1));
  if (!out) return nullptr;
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 15];
  }
  return out;
}

unsigned char* hex_to_ascii(const char* text, size_t len) {
  if (!text || len == 0) return nullptr;
  size_t want = len / 2;
  unsigned char* out = static_cast<unsigned char*>(std::calloc(want + 1, 1));
  if (!out) return nullptr;
  // Same reading as "%2x%n": skip blanks, then one or two hexadecimal digits. Bounded by len
  // so text that is not NUL-terminated at len is never read past.
  size_t pos = 0;
  for (size_t stored = 0; stored < want; ++stored) {
    while (pos < len && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    int d0 = pos < len ? hex_digit_value(text[pos]) : -1;
    // Stopping early leaves the remaining bytes zero from calloc. The number converted is not
    // reported, so a caller cannot tell a stop from real zero bytes.
    if (d0 < 0) break;
    ++pos;
    unsigned v = static_cast<unsigned>(d0);
    int d1 = pos < len ? hex_digit_value(text[pos]) : -1;
    // A lone digit makes a byte of its own: "4 1b" gives 0x04 and 0x1b.
    if (d1 >= 0) {
      v = v * 16 + static_cast<unsigned>(d1);
      ++pos;
    }
    out[stored] = static_cast<unsigned char>(v);
  }
  return out;
}
