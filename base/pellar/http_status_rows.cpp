// The status rows with which the core builds its own responses. The reason phrases are the ones
// the program has always sent (including the trailing blank of 101).
#include "base/pellar/http_message.h"

namespace {

struct StatusRow {
  const char* name;
  int code;
  const char* reason;
};

// Position decides the match: entry i answers for row HTTP_STATUS_ROW_FIRST + i, so the entries
// must stand in the order of the row constants. A row is not a status code, because the codes have
// gaps: 101 is followed directly by 103, and 304 by 306.
const StatusRow kRows[] = {
    {"HPE_100", 100, "Continue"},
    {"HPE_101", 101, "Switching Protocols "},
    {"HPE_103", 103, "Checkpoint"},
    {"HPE_200", 200, "OK"},
    {"HPE_201", 201, "Created"},
    {"HPE_202", 202, "Accepted"},
    {"HPE_203", 203, "Non-Authoritative Information"},
    {"HPE_204", 204, "No Content"},
    {"HPE_205", 205, "Reset Content"},
    {"HPE_206", 206, "Partial Content"},
    {"HPE_300", 300, "Multiple Choices"},
    {"HPE_301", 301, "Moved Permanently"},
    {"HPE_302", 302, "Found"},
    {"HPE_303", 303, "See Other"},
    {"HPE_304", 304, "Not Modified"},
    {"HPE_306", 306, "Switch Proxy"},
    {"HPE_307", 307, "Temporary Redirect"},
    {"HPE_308", 308, "Resume Incomplete"},
    {"HPE_400", 400, "Bad Request"},
    {"HPE_401", 401, "Unauthorized"},
    {"HPE_402", 402, "Payment Required"},
    {"HPE_403", 403, "Forbidden"},
    {"HPE_404", 404, "Not Found"},
    {"HPE_405", 405, "Method Not Allowed"},
    {"HPE_406", 406, "Not Acceptable"},
    {"HPE_407", 407, "Proxy Authentication Required"},
    {"HPE_408", 408, "Request Timeout"},
    {"HPE_409", 409, "Conflict"},
    {"HPE_410", 410, "Gone"},
    {"HPE_411", 411, "Length Required"},
    {"HPE_412", 412, "Precondition Failed"},
    {"HPE_413", 413, "Request Entity Too Large"},
    {"HPE_414", 414, "Request-URI Too Long"},
    {"HPE_415", 415, "Unsupported Media Type"},
    {"HPE_416", 416, "Requested Range Not Satisfiable"},
    {"HPE_417", 417, "Expectation Failed"},
    {"HPE_500", 500, "Internal Server Error"},
    {"HPE_501", 501, "Not Implemented"},
    {"HPE_502", 502, "Bad Gateway"},
    {"HPE_503", 503, "Service Unavailable"},
    {"HPE_504", 504, "Gateway Timeout"},
    {"HPE_505", 505, "HTTP Version Not Supported"},
    {"HPE_511", 511, "Network Authentication Required"},
};

// Compares counts only: a row added on one side alone stops the build, but two swapped entries
// still compile and would answer for each other.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == HTTP_STATUS_ROW_LAST - HTTP_STATUS_ROW_FIRST + 1,
              "one entry per status row");

// Both bounds belong to the range, and they are tested before the subtraction so that a row
// outside it never becomes an index.
const StatusRow* row_of(int row) {
  if (row < HTTP_STATUS_ROW_FIRST || row > HTTP_STATUS_ROW_LAST) return nullptr;
  return &kRows[row - HTTP_STATUS_ROW_FIRST];
}

}  // namespace

// The text is a string literal that lives as long as the program, so callers must not free it. A
// row outside the range gives NULL.
const char* http_status_row_name(int row) {
  const StatusRow* r = row_of(row);
  return r ? r->name : nullptr;
}

const char* http_status_row_description(int row) {
  const StatusRow* r = row_of(row);
  return r ? r->reason : nullptr;
}

// 0 marks a row outside the range; no entry carries that code, so the two cannot be confused.
int http_status_row_code(int row) {
  const StatusRow* r = row_of(row);
  return r ? r->code : 0;
}
