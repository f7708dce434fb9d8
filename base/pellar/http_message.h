// The core's HTTP/1.x message model over http-parser.
//
// One record, `http_message_t`, carries every request and response the core reads or writes. It
// is either filled by http-parser through ten callbacks (the caller reads a head up to the blank
// line, hands the buffer over as the message's raw buffer and parses it in one call), or built by
// hand: start line, headers, body pieces. The model serialises a message back to bytes (whole, or
// start line / header block / body), rewrites an absolute request target to its path, finds the
// host and port a request is meant for, and keeps the table of status rows with their reason
// phrases from which the core builds its own responses.
//
// Results are 0 for success unless said otherwise; the HTTP model's error numbers are below.
// Every buffer handed out is new heap memory that the caller releases with free().
#pragma once

#include <http_parser.h>

#include <cstddef>
#include <cstdint>

// ---- error numbers ----------------------------------------------------------------------------
enum {
  HTTP_ERR_NO_MEMORY = 3036,
  HTTP_ERR_NO_OUTPUT = 3037,
  HTTP_ERR_NO_MESSAGE = 3038,
  HTTP_ERR_NO_PARSER = 3039,
  HTTP_ERR_UNKNOWN_METHOD = 3040,
  HTTP_ERR_BAD_KIND = 3041,
  HTTP_ERR_NO_PARSED_URL = 3070,
};

enum { HTTP_KIND_REQUEST = 0, HTTP_KIND_RESPONSE = 1 };

// Header record flags.
enum { HTTP_HEADER_OWNED = 0x01, HTTP_HEADER_REMOVED = 0x02 };

// ---- status rows ------------------------------------------------------------------------------
// Rows of status codes with reason phrases, numbered after http-parser's own error rows as the
// program has always numbered them (33 to 75). A caller names a status by its row. The numbers
// are ours: newer http-parser releases have grown their own table past 32, so the rows are kept
// in a table of our own and never looked up through the library.
enum http_status_row {
  HPE_100 = 33, HPE_101, HPE_103, HPE_200, HPE_201, HPE_202, HPE_203, HPE_204, HPE_205, HPE_206,
  HPE_300, HPE_301, HPE_302, HPE_303, HPE_304, HPE_306, HPE_307, HPE_308,
  HPE_400, HPE_401, HPE_402, HPE_403, HPE_404, HPE_405, HPE_406, HPE_407, HPE_408, HPE_409,
  HPE_410, HPE_411, HPE_412, HPE_413, HPE_414, HPE_415, HPE_416, HPE_417,
  HPE_500, HPE_501, HPE_502, HPE_503, HPE_504, HPE_505, HPE_511,
};
enum { HTTP_STATUS_ROW_FIRST = HPE_100, HTTP_STATUS_ROW_LAST = HPE_511 };

// "HPE_200" for row 36; NULL for a number that is not a status row.
const char* http_status_row_name(int row);
// The reason phrase of a row ("OK"); NULL for a number that is not a status row.
const char* http_status_row_description(int row);
// The status code of a row (200); 0 for a number that is not a status row.
int http_status_row_code(int row);

// ---- records ----------------------------------------------------------------------------------

typedef struct http_header_value {
  char* data;
  int32_t len;
  struct http_header_value* next;
} http_header_value_t;

typedef struct http_header {
  char* name;
  int32_t name_len;
  http_header_value_t* values_head;
  http_header_value_t* values_tail;
  int32_t value_len;  // sum of the value pieces
  uint8_t flags;      // HTTP_HEADER_OWNED, HTTP_HEADER_REMOVED
  struct http_header* next;
} http_header_t;

typedef struct http_body {
  char* data;
  int32_t len;
  uint8_t owned;
  struct http_body* next;
} http_body_t;

// Sizes by which the three records are allocated.
extern const size_t sizeof_header;
extern const size_t sizeof_http_header_value;
extern const size_t sizeof_http_body;

// One parsed URL. All texts are copies that live in the record's own allocation (they go with
// http_parsed_url_free, never on their own) and may be absent. Everything from the first "/"
// after the authority is the path, query and fragment included (query and fragment stay empty).
typedef struct http_parsed_url {
  char* scheme;  // lower-cased
  char* host;    // an IPv6 literal keeps its brackets
  char* port;    // as written, not checked, may be empty
  char* path;
  int32_t path_len;
  char* query;
  char* fragment;
  char* user;
  char* password;
} http_parsed_url_t;

typedef struct http_message {
  char* raw_buffer;        // head bytes the parser read; owned, wiped and freed with the message
  size_t raw_len;          // bytes to wipe in raw_buffer; 0: up to its first NUL
  int32_t kind;            // HTTP_KIND_REQUEST or HTTP_KIND_RESPONSE
  int32_t method;          // http-parser method number
  int32_t status_code;
  char* reason;            // owned
  int32_t reason_len;
  char* url;               // owned
  int32_t url_len;
  http_parsed_url_t* parsed_url;  // owned; present when the URL parsed
  uint64_t body_len;       // sum of the body pieces
  uint32_t header_count;   // live headers
  int32_t cb_state;        // 1 after a header-name callback, 2 after a header-value callback
  uint32_t header_bytes;   // name + value lengths of the live headers
  int32_t keep_alive;      // http-parser's verdict when the headers completed
  int32_t chunk_count;
  int32_t chunks_completed;
  uint64_t chunk_sizes[16];
  uint16_t http_major;
  uint16_t http_minor;
  int32_t begun;
  int32_t headers_complete;
  int32_t complete[2];
  int32_t last_body_final;
  http_header_t* headers_head;
  http_header_t* headers_tail;
  http_header_t* current_header;  // where value pieces go while parsing
  http_body_t* body_head;
  http_body_t* body_tail;
} http_message_t;

// ---- life cycle -------------------------------------------------------------------------------

// A parser of the type (0 request, 1 response) with a new message of the same kind as its user
// data. 0, 3036, 3037 (no output), 3041 (another type).
int init_http_parser(http_parser** out_parser, int type);
// Frees the attached message and the parser; clears the caller's pointer.
void free_http_parser(http_parser** parser);

// New empty message of that kind, version 1.1. 0, 3036, 3038 (no output place).
int init_http_message(http_message_t** out_message, int kind);
// Wipes and frees the raw buffer; frees everything the message owns; clears the pointer.
void free_http_message(http_message_t** message);

// ---- parsing ----------------------------------------------------------------------------------

// Runs http-parser over the data; returns the bytes consumed (0 without parser or message).
// Anything other than len is a parse failure. Header and body pieces point into data, so data
// must live as long as the message: hand the buffer over as the message's raw buffer. The whole
// head is parsed in one call (each header name and value is then one piece). One record holds
// one message: a second message in the data stops the parser. Blanks before a header name's
// colon are not part of the name; the trailer fields of a chunked body are dropped.
size_t parse_http_req_resp(http_parser* parser, const char* data, size_t len);

// The body callback called directly: appends a piece the caller keeps owning. 0 or -1.
int append_http_message_body(http_parser* parser, const char* data, size_t len);

// ---- serialisation ----------------------------------------------------------------------------
// Before writing, a message with a body (or one parsed complete from chunks that were all empty)
// and no live "content-length" header gets one (the body length in decimal, as the last header)
// and loses its live "transfer-encoding" headers (all of them: the body is written as it is);
// the message itself is changed. A message without live headers is written without a header
// block at all: no blank line after the start line, and no body.

// The whole message. 0, 3036, 3037, 3038, 3040, 3041; on failure *out NULL and *out_len -1.
int create_http_stream_from_message(http_message_t* message, char** out, long* out_len);
// The same for the parser's message, or 3039 without a parser.
int create_http_stream_from_http_parser(http_parser* parser, char** out, long* out_len);
// As create_http_stream_from_message, but a request line names the parsed URL's path ("/" when
// empty). 0, 3036, or -1 for missing outputs, a request without parsed URL or method name, or a
// kind that is neither request nor response.
int create_canonicalized_http_stream_from_message(http_message_t* message, char** out, long* out_len);
// The start line alone; a request line names the parsed path (3070 for a request without one).
// 0, 3036, 3037, 3038, 3040, 3041, 3070.
int get_status_line_stream(http_message_t* message, char** out, long* out_len);
// The header block alone, blank line included; without live headers no block and a length of -1.
// 0, 3036, 3037, 3038.
int get_http_header_stream(http_message_t* message, char** out, long* out_len);
// All body pieces in one new NUL-terminated buffer; outputs untouched when the body is empty.
// 0 or -1 (no message, no memory).
int get_http_body_stream(http_message_t* message, char** out, long* out_len);

// ---- building and reading ---------------------------------------------------------------------

// The first live header of that name (case-insensitive), its value pieces joined into a new text.
// 0, 3036, or -1 (absent, or message, name or output missing).
int get_header_value(http_message_t* message, const char* name, char** out_value, int* out_len);
// Copies name and value (each up to its length or first NUL) into a new owned header, marks every
// live header of that name removed and appends the new one. 0, 3036, 3038.
int add_header_message(http_message_t* message, const char* name, int name_len, const char* value,
                       int value_len);
// add_header_message on the parser's message; 0 or -1.
int add_header_via_http_parser(http_parser* parser, const char* name, int name_len, const char* value,
                               int value_len);
// Marks the first live header of that name removed. 0, or -1 for no message.
int message_remove_header(http_message_t* message, const char* name);
// Makes the message a request with that method and a copy of the URL (at most url_len bytes);
// the URL is not parsed here. 0, 3036, 3037 (no URL), 3038.
int add_request_url(http_message_t* message, int method, const char* url, int url_len);
// Makes the message a response with the row's status code and reason phrase; the method field
// takes the given value (never serialised for a response). 0 or -1.
int add_response_status(http_message_t* message, int method, int status_row);
// Appends a body piece the message owns (a copy) / the caller keeps owning. 0 or -1.
int add_body(http_message_t* message, const char* data, size_t len);
int add_body_ex(http_message_t* message, const char* data, size_t len);

// Parses the URL into the parsed URL, replacing any earlier one; -1 when there is no URL or it
// does not parse (the parsed URL is then absent).
int decode_request_url(http_message_t* message);

// Host and port a request is meant for: from the parsed URL when it has a host (its port, else
// the port argument as given, and 0 becomes 443 for "https", 80 otherwise), else from the "host"
// header (no default port there). *out_host is a new text. 0 or -1 (no host, or a port that is
// not a number from 0 to 65535).
int message_get_host_port(http_message_t* message, char** out_host, int* port);

// ---- URLs -------------------------------------------------------------------------------------

// New parsed URL or NULL. A scheme is taken only when "http://" starts within the first eight
// characters or "https://" within the first nine (either case).
http_parsed_url_t* parse_url(const char* text);
void http_parsed_url_free(http_parsed_url_t* url);

// Splits a Host header value: "[v6]" through its bracket, else up to the first ":"; after a ":"
// the port in decimal (the port output is untouched without one). 0 or -1 (empty host, bad port).
int parse_host_port(const char* text, char** out_host, int* out_port);
