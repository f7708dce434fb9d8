// The body of an HTTP/1.1 response read through a tunnel, by its framing: a declared length, the
// chunked coding, or everything until the connection closes. The reader never takes more than the
// framing declares: bytes after a length-framed body are left to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class http_body_reader {
 public:
  enum framing_t { kNone = 0, kLength = 1, kChunked = 2 };
  enum result_t { kMore = 0, kDone = 1, kBad = -1 };

  void start_length(uint64_t length);
  void start_chunked();
  void start_none();  // close-delimited: complete when the connection closes

  framing_t framing() const { return framing_; }
  // Bytes still expected: of the body (length framing) or of the current chunk and its CR LF.
  uint64_t remaining() const { return remaining_; }

  // Feeds bytes: the body's bytes are appended to *body and *used tells how many of `data` were
  // taken. kDone once the body is complete (for chunked framing everything after the last chunk,
  // trailers included, is taken and dropped), kBad for framing that cannot be read.
  result_t feed(const char* data, size_t len, std::string* body, size_t* used);

 private:
  enum chunk_state_t { kSizeLine, kData, kDataCr, kDataLf, kTrailer };
  framing_t framing_ = kNone;
  uint64_t remaining_ = 0;
  chunk_state_t chunk_state_ = kSizeLine;
  std::string size_line_;
  bool done_ = false;
};
