// A channel of the runtime without a socket or loop: its read buffer is filled by the fuzz
// target (as if the peer had sent the bytes), its write buffer collects what the code under test
// sends. Parameters, ciphers and buffer operations are the runtime's own.
#pragma once

#include <event2/buffer.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vunt/vunt_internal.h"

namespace fuzz {

class FakeChannel {
 public:
  FakeChannel() {
    ch_ = static_cast<vunt_channel_t*>(std::calloc(1, sizeof(vunt_channel_t)));
    if (!ch_) std::abort();
    ch_->read_buf = evbuffer_new();
    ch_->write_buf = evbuffer_new();
    ch_->aux_buf = evbuffer_new();
    ch_->params = new std::map<std::string, void*, vunt_nocase_less>();
    if (!ch_->read_buf || !ch_->write_buf || !ch_->aux_buf) std::abort();
    // A runtime with nothing in it: no block pool (buffers take plain copies), no loop.
    static vunt_runtime_t idle_runtime{};
    ch_->runtime = &idle_runtime;
    ch_->flags = VUNT_CHAN_READABLE | VUNT_CHAN_WRITABLE | VUNT_CHAN_VALID;
    ch_->fd = -1;
    ch_->read_hook_transforms = true;
    ch_->keepalive_on = -1;
    std::snprintf(ch_->desc, sizeof ch_->desc, " ## FUZZ ## ");
  }
  ~FakeChannel() {
    intern_channel_release_ciphers(ch_);
    evbuffer_free(ch_->read_buf);
    evbuffer_free(ch_->write_buf);
    evbuffer_free(ch_->aux_buf);
    delete ch_->params;
    std::free(ch_);
  }
  FakeChannel(const FakeChannel&) = delete;
  FakeChannel& operator=(const FakeChannel&) = delete;

  vunt_channel_t* get() const { return ch_; }

  // Bytes from the peer (through the read cipher once one is installed).
  void feed(const void* data, size_t len) {
    if (len && evbuffer_add(ch_->read_buf, data, len) != 0) std::abort();
  }
  size_t unread() const { return evbuffer_get_length(ch_->read_buf); }

  // Everything written so far, taken out of the write buffer.
  std::string take_written() {
    std::string out(evbuffer_get_length(ch_->write_buf), '\0');
    if (!out.empty()) evbuffer_remove(ch_->write_buf, &out[0], out.size());
    return out;
  }

  void set(const char* name, void* value) { vunt_channel_set_parameter(ch_, name, value, nullptr); }

 private:
  vunt_channel_t* ch_ = nullptr;
};

}  // namespace fuzz
