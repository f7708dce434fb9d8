// The core's small utility library: NULL-tolerant strings, heap concatenation, splitting and
// replacing, time stamps, Base64 and hexadecimal text, the proxy-bypass wildcard match and the
// chunked-framing reader. No state, no threads; every function may be called from any thread.
// Every string or buffer handed out is new heap memory that the caller releases with free().
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

// ---- strings and buffers -------------------------------------------------------------------

// 0 for a NULL string.
size_t m_strlen(const char* s);
size_t string_length(const char* s);

// Fills the buffer and returns it; NULL (and nothing done) for a NULL buffer or length 0.
// A fill of 0 wipes through OPENSSL_cleanse so the compiler cannot drop it.
void* m_memset(void* buf, int fill, size_t len);

// Moves decrypted bytes into a new NUL-terminated text. The bytes are wiped and freed either way;
// NULL without memory.
char* take_plain_text(unsigned char* plain, size_t len);

// Appends tail to the heap string head (grown in place). Head NULL: a copy of tail. Tail NULL:
// a copy of head (head stays the caller's). Out of memory: NULL, head untouched.
char* string_concatenate(char* head, const char* tail);

// Puts prefix in front of the heap buffer (reallocated); NULL when buffer or prefix is NULL.
char* string_prepend(char* buf, size_t len, const char* prefix, size_t prefix_len);

// Copies count bytes of src to dst + dst_len and terminates; dst holds dst_len + count + 1.
void buff_concat(char* dst, size_t dst_len, const char* src, long count);

// Joins the first count strings with sep between them into *out. 0 or -1.
int get_list_concatenated(char** list, int count, const char* sep, char** out);

// Splits at delim (runs yield no empty tokens); str is cut in place. NULL-terminated array of
// copies; NULL for a NULL or empty string.
char** str_split(char* str, char delim);

// Replaces every non-overlapping occurrence of pattern; NULL replacement deletes.
char* str_replace(const char* str, const char* pattern, const char* replacement);

// Index of the first and last byte equal to c; outputs untouched when c does not occur.
void find_first_and_last_occurence_of_character(const char* buf, size_t len, char c, int* first, int* last);

// Upper-cases the first count bytes in place (0: the whole string). NULL in, NULL out.
char* ucase(char* s, size_t count);

// Writes len UTF-16LE code units (byte, 0); no terminator; dst holds 2 * len bytes.
void ascii_to_unicode_le(unsigned char* dst, const char* src, size_t len);

uint32_t network_byte_order(uint32_t value);

// 1 when needle occurs starting at one of the first count positions of s, bytes compared
// after OR-ing both with 0x20. 0 for count 0, an empty string or no match.
int m_strcasestr(const char* s, const char* needle, size_t count);

// Proxy-bypass wildcard match, pattern first. '*' takes the shortest run before the next
// pattern byte and never backtracks: "10.*.5" matches "10.1.5" but not "10.1.2.5".
int bypass_proxy_for_hnip(const char* pattern, const char* host);

// Moves *cursor to the first occurrence of c (1) or to the end of the string (0).
int matchstar(int c, const char** cursor);

// Byte-at-a-time reader of chunked framing. State starts at 0. Result 0 means: value > 0, read
// that many data bytes then feed the closing CRLF; value 0, the body is complete; value -1,
// the framing is malformed.
int http_parse_chunked(int* state, long* value, char byte);

// ---- bounded copies --------------------------------------------------------------------------
// The caller sizes the destination; a sizing error stops the program (assertion).
size_t strlncat(char* dst, size_t capacity, const char* src, size_t src_max);
size_t strlcat(char* dst, const char* src, size_t capacity);
size_t strlncpy(char* dst, size_t capacity, const char* src, size_t src_max);
size_t m_strlcpy(char* dst, const char* src, size_t capacity);

// ---- time ------------------------------------------------------------------------------------
int getCurrentTimeUTC(char* buf, size_t size);                        // 2024-05-01T13:45:12UTC
int getCurrentTime(char* buf, size_t size);                           // 2024-05-01T13:45:12 (local)
int getCurrentTimeInMSec(char* buf, size_t size, long long* micros);  // 2024-05-01T15:45:12:48213
char* get_current_epoch_timestamp(void);                              // "1714571112"
int m_gettimeofday(struct timeval* tv, void* tz);

// ---- Base64 and hexadecimal ------------------------------------------------------------------
// Standard alphabet, always padded, no line breaks. NULL for NULL data or length 0.
char* base64_encode(size_t* out_len, const unsigned char* data, size_t len);
// Strict decode: CRLF and LF skipped; anything else outside the alphabet, a third '=', or an
// alphabet character after '=' gives NULL. A final group of fewer than four characters is
// dropped. The buffer carries one spare zero byte. NULL for NULL text or len <= 0.
unsigned char* base64_decode(size_t* out_len, const char* text, long len);
// Two lower-case digits per byte; NULL for NULL data or length 0.
char* hexify(const unsigned char* data, size_t len);
// Converts up to len / 2 bytes until a scan fails; NUL-terminated; NULL for NULL or length 0.
unsigned char* hex_to_ascii(const char* text, size_t len);
