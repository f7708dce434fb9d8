// HTTP requests of the application sent through the gateway, and the entry that brings their
// answers back.
#include "sdk/qora_ex.h"

#include "core/context/core_context.h"
#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "tunnels/http_request.h"
#include "sdk/host/sqlite_handler.h"
#include "sdk/qora_ex_internal.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>
#include <memory>
#include <new>

namespace {

// What travels with a request from openHttpConnection to the response entry.
struct http_response_ctx_t {
  QORAHTTPRequest_s* request;
  QORAHttpResponseCallback callback;
  void* app_context;
};

// Contexts of accepted requests whose answer has not come, by the host context of their core. A
// request whose session ends on the way gets no answer: its context goes when its core does.
std::mutex gOutstandingLock;
std::map<http_response_ctx_t*, const void*> gOutstanding;

void track(http_response_ctx_t* ctx, const void* host) {
  std::lock_guard<std::mutex> guard(gOutstandingLock);
  try {
    gOutstanding[ctx] = host;
  } catch (const std::bad_alloc&) {
    // Untracked, it is only lost when no answer comes.
  }
}

void untrack(http_response_ctx_t* ctx) {
  std::lock_guard<std::mutex> guard(gOutstandingLock);
  gOutstanding.erase(ctx);
}

char* copy_text(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// A header list of the core's form: one entry per header, in key order, and the empty entry
// that ends it.
struct header_list_deleter {
  void operator()(core_http_header* list) const {
    if (!list) return;
    for (core_http_header* h = list; h->name; ++h) {
      std::free(h->name);
      std::free(h->value);
    }
    std::free(list);
  }
};
using header_list_ptr = std::unique_ptr<core_http_header, header_list_deleter>;

bool build_header_list(const std::map<std::string, std::string>& headers, header_list_ptr& out) {
  auto* list = static_cast<core_http_header*>(std::calloc(headers.size() + 1, sizeof(core_http_header)));
  if (!list) return false;
  out.reset(list);
  size_t i = 0;
  for (const auto& header : headers) {
    char* name = copy_text(header.first);
    char* value = copy_text(header.second);
    if (!name || !value) {
      std::free(name);
      std::free(value);
      return false;
    }
    list[i].name = name;
    list[i].value = value;
    ++i;
  }
  return true;
}

}  // namespace

int qora_open_http_connection(core_ctx_t* core, QORAHTTPRequest_s* request, QORAHttpResponseCallback callback,
                              void* app_context, int& requestID) {
  if (!request || !callback) return QORA_ERR_INVALID_ARGS;
  if (kvstore::trim(request->url, kvstore::kTrimSet).empty()) return QORA_ERR_INVALID_HTTP_URL;
  const int method = request->method >= QORA_HTTP_POST && request->method <= QORA_HTTP_DELETE
                         ? static_cast<int>(request->method)
                         : static_cast<int>(QORA_HTTP_INVALID);
  // A NUL inside a name or value would cut it short on its way into the core: the core refuses
  // such a request as one whose header cannot be sent as given.
  for (const auto& header : request->headers) {
    if (header.first.find('\0') != std::string::npos || header.second.find('\0') != std::string::npos) {
      return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_OPEN_HTTP_CONNECTION, 0, HTTP_REQ_ERR_REQUEST);
    }
  }
  header_list_ptr headers;
  if (!request->headers.empty() && !build_header_list(request->headers, headers)) return QORA_ERR_OUT_OF_MEMORY;
  const int header_count = request->headers.empty() ? 0 : static_cast<int>(request->headers.size()) + 1;
  void* response_ctx = qora_new_http_response_ctx(request, callback, app_context);
  if (!response_ctx) return QORA_ERR_OUT_OF_MEMORY;
  int id = 0;
  const int result = coreOpenHttpConnection(core, response_ctx, method, request->url.c_str(), headers.get(),
                                            header_count, request->body.data(), request->body.size(), &id);
  if (result != 0) {
    // Refused before it was accepted: no answer will bring the context back.
    qora_free_http_response_ctx(response_ctx);
    return result;
  }
  const void* host = nullptr;
  {
    core_ctx_lock_t guard(core);
    host = core->app_context;
  }
  track(static_cast<http_response_ctx_t*>(response_ctx), host);
  requestID = id;
  return 0;
}

QORAError_s QORAEx::openHttpConnection(QORAHTTPRequest_s* request, QORAHttpResponseCallback callback,
                                       void* appContext, int& requestID) {
  return GetErrorInfo(qora_open_http_connection(core(), request, callback, appContext, requestID));
}

void* qora_new_http_response_ctx(QORAHTTPRequest_s* request, QORAHttpResponseCallback callback, void* app_context) {
  return new (std::nothrow) http_response_ctx_t{request, callback, app_context};
}

void qora_free_http_response_ctx(void* response_ctx) { delete static_cast<http_response_ctx_t*>(response_ctx); }

void on_Vunt_Http_Response_cb(void* response_ctx, int request_id, int status_code, const char* status_text,
                              core_http_header* headers, int header_count, const unsigned char* body,
                              size_t body_len, int error) {
  if (!response_ctx) return;
  std::unique_ptr<http_response_ctx_t> context(static_cast<http_response_ctx_t*>(response_ctx));
  untrack(context.get());
  qora_contain("HTTP response callback", [&] {
    QORAHTTPResponse_s response;
    response.httpVersion = "1.1";
    response.statusCode = status_code;
    response.statusMessage = qora_text(status_text);
    response.body = body;
    response.bodyLength = static_cast<int>(body_len);
    if (headers && header_count != 0) {
      // A repeated name keeps its last value.
      for (core_http_header* h = headers; h->name; ++h) response.headers[h->name] = qora_text(h->value);
    }
    QORAHttpStatus_s status;
    status.errorCode = error;
    status.requestID = request_id;
    status.request = context->request;
    status.response = &response;
    status.appContext = context->app_context;
    if (context->callback) context->callback(&status);
  });
}

void qora_release_http_response_ctxs(const void* host) {
  std::vector<http_response_ctx_t*> gone;
  {
    std::lock_guard<std::mutex> guard(gOutstandingLock);
    for (auto it = gOutstanding.begin(); it != gOutstanding.end();) {
      if (it->second == host) {
        gone.push_back(it->first);
        it = gOutstanding.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (http_response_ctx_t* ctx : gone) delete ctx;
}
