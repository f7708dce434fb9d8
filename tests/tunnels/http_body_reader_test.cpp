// The body of a response read through a tunnel: chunked framing however its pieces are split over
// reads, a declared length that takes no more than declared, and a body that ends with the
// connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnels/http_body_reader.h"

namespace {

struct Outcome {
  http_body_reader::result_t result = http_body_reader::kMore;
  std::string body;
  size_t left = 0;  // bytes of the input the reader did not take
};

// Feeds the pieces in order until the reader is done or fails.
Outcome feed(http_body_reader& reader, const std::vector<std::string>& pieces) {
  Outcome out;
  for (const std::string& piece : pieces) {
    size_t used = 0;
    out.result = reader.feed(piece.data(), piece.size(), &out.body, &used);
    out.left += piece.size() - used;
    if (out.result != http_body_reader::kMore) break;
  }
  return out;
}

TEST(HttpBodyReader, ChunkedWhateverTheSplit) {
  const std::string wire = "4\r\nWiki\r\n5;name=value\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: x\r\n\r\n";
  const std::string body = "Wikipedia in\r\n\r\nchunks.";
  // Every split point once, and every byte on its own.
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    http_body_reader reader;
    reader.start_chunked();
    const Outcome out = feed(reader, {wire.substr(0, cut), wire.substr(cut)});
    EXPECT_EQ(out.result, http_body_reader::kDone);
    EXPECT_EQ(out.body, body);
  }
  http_body_reader reader;
  reader.start_chunked();
  std::vector<std::string> bytes;
  for (char c : wire) bytes.emplace_back(1, c);
  const Outcome out = feed(reader, bytes);
  EXPECT_EQ(out.result, http_body_reader::kDone);
  EXPECT_EQ(out.body, body);
}

TEST(HttpBodyReader, FramingCases) {
  struct Case {
    const char* what;
    int framing;  // 1 length, 2 chunked, 0 none
    uint64_t length;
    std::vector<std::string> pieces;
    http_body_reader::result_t result;
    std::string body;
    size_t left;
  } cases[] = {
      {"length in two reads", 1, 10, {"01234", "56789"}, http_body_reader::kDone, "0123456789", 0},
      {"length: what follows is not taken", 1, 4, {"abcdEXTRA"}, http_body_reader::kDone, "abcd", 5},
      {"length: incomplete", 1, 8, {"abc"}, http_body_reader::kMore, "abc", 0},
      {"chunk end split between CR and LF", 2, 0, {"3\r\nabc\r", "\n0\r\n\r\n"}, http_body_reader::kDone, "abc", 0},
      {"chunk data split", 2, 0, {"6\r\nab", "cdef\r\n0\r\n\r\n"}, http_body_reader::kDone, "abcdef", 0},
      {"upper-case size", 2, 0, {"A\r\n0123456789\r\n0\r\n\r\n"}, http_body_reader::kDone, "0123456789", 0},
      {"size line without digits", 2, 0, {"zz\r\nabc\r\n"}, http_body_reader::kBad, "", 0},
      {"chunk not closed by CR LF", 2, 0, {"3\r\nabcX\r\n"}, http_body_reader::kBad, "abc", 0},
      {"size beyond any length", 2, 0, {"fffffffffffffffff\r\n"}, http_body_reader::kBad, "", 0},
      {"incomplete chunk waits", 2, 0, {"5\r\nab"}, http_body_reader::kMore, "ab", 0},
      {"until the connection closes", 0, 0, {"abc", "def"}, http_body_reader::kMore, "abcdef", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    http_body_reader reader;
    if (k.framing == 1) reader.start_length(k.length);
    if (k.framing == 2) reader.start_chunked();
    if (k.framing == 0) reader.start_none();
    const Outcome out = feed(reader, k.pieces);
    EXPECT_EQ(out.result, k.result);
    EXPECT_EQ(out.body, k.body);
    if (k.result != http_body_reader::kBad) {
      EXPECT_EQ(out.left, k.left);
    }
  }
}

}  // namespace
