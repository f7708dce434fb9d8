/*
 * Separates an HTTP body from its framing, whatever pieces the bytes arrive in. One of the start
 * calls picks the framing, then feed is called repeatedly, keeping the byte count, the chunk state
 * and any partial size line between calls. Once it has answered kDone, further calls take nothing
 * until a new start.
 */
#include "tunnels/http_body_reader.h"

#include <algorithm>
#include <cctype>

namespace {

// A size line longer than this is not chunked framing.
const size_t kMaxSizeLine = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The chunk size at the start of a size line (extensions after the digits are ignored); false
// without digits or for a size that does not fit.
bool chunk_size(const std::string& line, uint64_t* out) {
  uint64_t size = 0;
  size_t i = 0;
  for (; i < line.size(); ++i) {
    const int digit = hex_value(line[i]);
    if (digit < 0) break;
    // Tests the top four bits before the shift would push them out. A 17th significant digit is
    // refused, while leading zeros do no harm. For "1a;x=1" the loop gives 1, then 1 * 16 + 10 =
    // 26, and stops at the semicolon.
    if (size > (UINT64_MAX >> 4)) return false;
    size = (size << 4) | static_cast<uint64_t>(digit);
  }
  if (i == 0) return false;
  *out = size;
  return true;
}

}  // namespace

void http_body_reader::start_length(uint64_t length) {
  framing_ = kLength;
  remaining_ = length;
  // A declared length of 0 is complete at once, so the first feed answers kDone without taking
  // anything.
  done_ = length == 0;
}

void http_body_reader::start_chunked() {
  framing_ = kChunked;
  remaining_ = 0;
  chunk_state_ = kSizeLine;
  size_line_.clear();
  done_ = false;
}

void http_body_reader::start_none() {
  framing_ = kNone;
  remaining_ = 0;
  done_ = false;
}

http_body_reader::result_t http_body_reader::feed(const char* data, size_t len, std::string* body, size_t* used) {
  *used = 0;
  if (done_) return kDone;
  if (framing_ == kNone) {
    body->append(data, len);
    *used = len;
    return kMore;
  }
  if (framing_ == kLength) {
    // With 10 bytes remaining and 25 supplied, 10 are taken and *used tells the caller that 15 are
    // left over.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, len));
    body->append(data, take);
    remaining_ -= take;
    *used = take;
    done_ = remaining_ == 0;
    return done_ ? kDone : kMore;
  }
  size_t i = 0;
  while (i < len) {
    switch (chunk_state_) {
      case kSizeLine: {
        const char c = data[i++];
        if (c != '\n') {
          if (size_line_.size() >= kMaxSizeLine) return kBad;
          size_line_.push_back(c);
          break;
        }
        // The CR is optional here, so a size line ended by a bare LF is accepted; the ending after
        // chunk data must be exactly CR LF.
        if (!size_line_.empty() && size_line_.back() == '\r') size_line_.pop_back();
        uint64_t size = 0;
        if (!chunk_size(size_line_, &size)) return kBad;
        size_line_.clear();
        if (size == 0) {
          // The last chunk: trailers (if any) are not part of the body.
          chunk_state_ = kTrailer;
          done_ = true;
          *used = len;
          return kDone;
        }
        remaining_ = size;
        chunk_state_ = kData;
        break;
      }
      case kData: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, len - i));
        body->append(data + i, take);
        i += take;
        remaining_ -= take;
        if (remaining_ == 0) chunk_state_ = kDataCr;
        break;
      }
      case kDataCr:
        if (data[i++] != '\r') return kBad;
        chunk_state_ = kDataLf;
        break;
      case kDataLf:
        if (data[i++] != '\n') return kBad;
        chunk_state_ = kSizeLine;
        break;
      case kTrailer:
        i = len;
        break;
    }
  }
  *used = len;
  return kMore;
}
