// Small helpers the local proxy's files share (loop thread).
#pragma once

#include "tunnels/local_proxy.h"

namespace kesp {

// A channel's descriptor text for the logs ("" without one).
inline const char* desc_of(vunt_channel_t* channel) {
  const char* d = channel ? vunt_get_channel_desc(channel) : nullptr;
  return d ? d : "";
}

inline bool valid(vunt_channel_t* channel) { return channel && vunt_channel_is_valid(channel) == 0; }

inline void flush(vunt_channel_t* channel) {
  int error = 0;
  vunt_channel_write_from_buffer(channel, &error);
}

// The hook argument as a record that is still in use, else NULL.
inline kesp_connection* record_of(void* arg) {
  auto* conn = static_cast<kesp_connection*>(arg);
  return conn && conn->active == 1 ? conn : nullptr;
}

inline http_message_t* request_of(kesp_connection* conn) {
  return conn->parser ? static_cast<http_message_t*>(conn->parser->data) : nullptr;
}

// The 408 page for a failed connect of C: the proxy's address when C went through it, else the
// server's (host and port given).
void send_connect_failure(kesp_connection* conn, int error, const char* host, int port);

}  // namespace kesp
