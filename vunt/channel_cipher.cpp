// In-place channel ciphers: every byte appended to a channel buffer with a cipher is transformed
// inside the buffer operation that appended it, before any reader can see it. Removals (drain,
// read, move away) are never transformed.
//
// The runtime's own appends (a read batch, a TLS record, a write, bytes moved from another
// channel) transform their pieces as they come, in memory they hold anyway, and tell the
// buffer's hook that the bytes are done. The hook itself transforms only what other appends
// bring; finding the added bytes inside the buffer means a walk from its front, which grows with
// what the buffer holds.
#include "vunt/vunt_internal.h"

#include <event2/buffer.h>

#include <cstring>
#include <vector>

namespace {

// Walks the bytes added by one buffer change, one contiguous stretch at a time, transforming
// each. Stops at the first failing stretch, leaving the rest unchanged.
void walk_added(struct evbuffer* buffer, const struct evbuffer_cb_info* info, void* cipher,
                const vunt_cipher_ops_t* ops) {
  // An empty slot fails like a failing cipher: the bytes stay as they are.
  if (!cipher || !ops || !ops->transform) return;
  size_t left = info->n_added;
  struct evbuffer_ptr pos;
  struct evbuffer_ptr* at = nullptr;  // the front of the buffer when nothing was in it before
  if (info->orig_size > 0) {
    if (evbuffer_ptr_set(buffer, &pos, info->orig_size, EVBUFFER_PTR_SET) != 0) return;
    at = &pos;
  }
  while (left > 0) {
    evbuffer_iovec extent;
    if (evbuffer_peek(buffer, static_cast<ev_ssize_t>(left), at, &extent, 1) < 1 || extent.iov_len == 0) return;
    size_t len = extent.iov_len < left ? extent.iov_len : left;
    if (ops->transform(cipher, static_cast<unsigned char*>(extent.iov_base), len) != 0) return;
    left -= len;
    if (left == 0) break;
    if (!at) {
      if (evbuffer_ptr_set(buffer, &pos, 0, EVBUFFER_PTR_SET) != 0) return;
      at = &pos;
    }
    if (evbuffer_ptr_set(buffer, &pos, len, EVBUFFER_PTR_ADD) != 0) return;
  }
}

void intern_evbuffer_read_cb(struct evbuffer* buffer, const struct evbuffer_cb_info* info, void* arg) {
  if (info->n_deleted > 0 || info->n_added == 0) return;
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(arg);
  VUNT_LOG("(%s) Decryption Original Bytes = %ld, Added = %ld, Removed = %ld", channel->desc,
           static_cast<long>(info->orig_size), static_cast<long>(info->n_added), static_cast<long>(info->n_deleted));
  if (channel->read_pretransformed) return;  // decrypted on their way in
  walk_added(buffer, info, channel->read_cipher, channel->read_cipher_ops);
}

// Inner-TLS plaintext being appended: nothing to transform.
void intern_evbuffer_do_not_decrypt_read_cb(struct evbuffer*, const struct evbuffer_cb_info* info, void* arg) {
  if (info->n_deleted > 0 || info->n_added == 0) return;
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(arg);
  VUNT_LOG("(%s) No Decryption Original Bytes = %ld, Added = %ld, Removed = %ld", channel->desc,
           static_cast<long>(info->orig_size), static_cast<long>(info->n_added), static_cast<long>(info->n_deleted));
}

void intern_evbuffer_write_cb(struct evbuffer* buffer, const struct evbuffer_cb_info* info, void* arg) {
  if (info->n_deleted > 0 || info->n_added == 0) return;
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(arg);
  VUNT_LOG("(%s) Encryption Original Bytes = %ld, Added = %ld, Removed = %ld", channel->desc,
           static_cast<long>(info->orig_size), static_cast<long>(info->n_added), static_cast<long>(info->n_deleted));
  if (channel->write_pretransformed) return;  // encrypted on their way in
  walk_added(buffer, info, channel->write_cipher, channel->write_cipher_ops);
}

// The write cipher from in to out: in one pass with transform_copy, else copied and then
// transformed in place. 0 or the cipher's failure.
int transform_into(vunt_channel_t* channel, unsigned char* out, const unsigned char* in, size_t len) {
  const vunt_cipher_ops_t* ops = channel->write_cipher_ops;
  if (ops->transform_copy) return ops->transform_copy(channel->write_cipher, out, in, len);
  std::memcpy(out, in, len);
  return ops->transform(channel->write_cipher, out, len);
}

// A write through the tail of the write buffer: the space is reserved there, filled with the
// encrypted bytes and committed only when all of them are done.
int write_through_reserved_space(vunt_channel_t* channel, const unsigned char* from, size_t count) {
  evbuffer_iovec space[2];
  const int pieces = evbuffer_reserve_space(channel->write_buf, static_cast<ev_ssize_t>(count), space, 2);
  if (pieces < 1) return -VUNT_ERR_NOMEM;
  size_t left = count;
  int used = 0;
  for (; used < pieces && left > 0; ++used) {
    const size_t piece = space[used].iov_len < left ? space[used].iov_len : left;
    if (transform_into(channel, static_cast<unsigned char*>(space[used].iov_base), from, piece) != 0) {
      return -VUNT_ERR_BUFFER_HOOK;  // nothing committed: the reserved space stays unused
    }
    space[used].iov_len = piece;
    from += piece;
    left -= piece;
  }
  if (left > 0) return -VUNT_ERR_NOMEM;
  channel->write_pretransformed = true;
  const int rc = evbuffer_commit_space(channel->write_buf, space, used);
  channel->write_pretransformed = false;
  return rc == 0 ? 0 : -VUNT_ERR_NOMEM;
}

int set_cipher(vunt_channel_t* channel, void* cipher, const vunt_cipher_ops_t* ops, bool read) {
  if (!channel) return VUNT_ERR_ARGUMENT;
  if (!intern_channel_usable(channel)) return VUNT_ERR_CHANNEL_INVALID;
  struct evbuffer* buffer = read ? channel->read_buf : channel->write_buf;
  void*& slot = read ? channel->read_cipher : channel->write_cipher;
  const vunt_cipher_ops_t*& slot_ops = read ? channel->read_cipher_ops : channel->write_cipher_ops;
  struct evbuffer_cb_entry*& hook = read ? channel->read_hook : channel->write_hook;

  if (!cipher) {
    // The context goes back to the caller.
    if (hook) evbuffer_remove_cb_entry(buffer, hook);
    hook = nullptr;
    slot = nullptr;
    slot_ops = nullptr;
    return 0;
  }
  if (!ops || !ops->transform) return VUNT_ERR_ARGUMENT;
  // The channel owns what it holds: a replaced context is released.
  if (slot && slot != cipher && slot_ops && slot_ops->release) slot_ops->release(slot);
  slot = cipher;
  slot_ops = ops;
  if (!hook) {
    hook = evbuffer_add_cb(buffer, read ? intern_evbuffer_read_cb : intern_evbuffer_write_cb, channel);
    if (!hook) {
      slot = nullptr;
      slot_ops = nullptr;
      return -VUNT_ERR_BUFFER_HOOK;
    }
  }
  return 0;
}

}  // namespace

int vunt_channel_set_cipher_for_read(vunt_channel_t* channel, void* cipher_ctx, const vunt_cipher_ops_t* ops) {
  return set_cipher(channel, cipher_ctx, ops, true);
}

int vunt_channel_set_cipher_for_write(vunt_channel_t* channel, void* cipher_ctx, const vunt_cipher_ops_t* ops) {
  return set_cipher(channel, cipher_ctx, ops, false);
}

void intern_channel_suspend_read_transform(vunt_channel_t* channel, bool suspend) {
  if (!channel->read_hook) return;
  evbuffer_remove_cb_entry(channel->read_buf, channel->read_hook);
  channel->read_hook = evbuffer_add_cb(channel->read_buf,
                                       suspend ? intern_evbuffer_do_not_decrypt_read_cb : intern_evbuffer_read_cb, channel);
  channel->read_hook_transforms = !suspend;
}

void intern_channel_release_ciphers(vunt_channel_t* channel) {
  if (channel->read_hook) evbuffer_remove_cb_entry(channel->read_buf, channel->read_hook);
  if (channel->write_hook) evbuffer_remove_cb_entry(channel->write_buf, channel->write_hook);
  channel->read_hook = channel->write_hook = nullptr;
  if (channel->read_cipher && channel->read_cipher_ops && channel->read_cipher_ops->release) {
    channel->read_cipher_ops->release(channel->read_cipher);
  }
  if (channel->write_cipher && channel->write_cipher_ops && channel->write_cipher_ops->release) {
    channel->write_cipher_ops->release(channel->write_cipher);
  }
  channel->read_cipher = channel->write_cipher = nullptr;
  channel->read_cipher_ops = channel->write_cipher_ops = nullptr;
}

bool intern_channel_transform_in_place(vunt_channel_t* channel, bool read, unsigned char* data, size_t len) {
  void* cipher;
  const vunt_cipher_ops_t* ops;
  if (read) {
    if (!channel->read_hook || !channel->read_hook_transforms) return false;
    cipher = channel->read_cipher;
    ops = channel->read_cipher_ops;
  } else {
    if (!channel->write_hook) return false;
    cipher = channel->write_cipher;
    ops = channel->write_cipher_ops;
  }
  if (!cipher || !ops || !ops->transform) return false;  // the hook would leave them as they are
  // A failing cipher leaves the bytes as they are, as the hook would.
  if (len > 0) ops->transform(cipher, data, len);
  return true;
}

int intern_channel_move_read_buffer(vunt_channel_t* source, vunt_channel_t* dest) {
  struct evbuffer* from = source->read_buf;
  if (!dest->write_hook || !dest->write_cipher || !dest->write_cipher_ops || !dest->write_cipher_ops->transform) {
    return evbuffer_add_buffer(dest->write_buf, from);
  }
  // Every byte of the source moves: its stretches are encrypted where they lie, from its front.
  const int n = evbuffer_peek(from, -1, nullptr, nullptr, 0);
  if (n > 0) {
    std::vector<evbuffer_iovec> stretches(static_cast<size_t>(n));
    const int got = evbuffer_peek(from, -1, nullptr, stretches.data(), n);
    for (int i = 0; i < got; ++i) {
      if (dest->write_cipher_ops->transform(dest->write_cipher, static_cast<unsigned char*>(stretches[i].iov_base),
                                            stretches[i].iov_len) != 0) {
        break;  // the rest stays as it is, as the hook would leave it
      }
    }
  }
  dest->write_pretransformed = true;
  const int rc = evbuffer_add_buffer(dest->write_buf, from);
  dest->write_pretransformed = false;
  return rc;
}

int intern_channel_write_transformed(vunt_channel_t* channel, const void* data, size_t count) {
  const vunt_cipher_ops_t* ops = channel->write_cipher_ops;
  if (!channel->write_cipher || !ops || !ops->transform || !channel->write_hook) return 1;
  const unsigned char* from = static_cast<const unsigned char*>(data);
  vunt_block_pool_t* pool = channel->runtime ? channel->runtime->block_pool : nullptr;
  if (!pool || count < VUNT_BLOCK_MIN_PIECE) return write_through_reserved_space(channel, from, count);
  // Every block first: a shortage leaves the cipher untouched and takes the buffer's own memory.
  std::vector<unsigned char*> blocks((count + VUNT_BLOCK_SIZE - 1) / VUNT_BLOCK_SIZE, nullptr);
  for (auto& block : blocks) {
    block = intern_block_take(pool);
    if (!block) {
      for (unsigned char* b : blocks) intern_block_give(pool, b);
      return write_through_reserved_space(channel, from, count);
    }
  }
  // Then every byte: a failing cipher queues nothing (never the bytes as they came).
  size_t left = count;
  for (unsigned char* block : blocks) {
    const size_t piece = left < VUNT_BLOCK_SIZE ? left : VUNT_BLOCK_SIZE;
    if (transform_into(channel, block, from, piece) != 0) {
      for (unsigned char* b : blocks) intern_block_give(pool, b);
      return -VUNT_ERR_BUFFER_HOOK;
    }
    from += piece;
    left -= piece;
  }
  left = count;
  int rc = 0;
  channel->write_pretransformed = true;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const size_t piece = left < VUNT_BLOCK_SIZE ? left : VUNT_BLOCK_SIZE;
    if (intern_block_append(channel->write_buf, pool, blocks[i], piece) != 0) {
      for (size_t j = i; j < blocks.size(); ++j) intern_block_give(pool, blocks[j]);
      rc = -VUNT_ERR_NOMEM;
      break;
    }
    left -= piece;
  }
  channel->write_pretransformed = false;
  return rc;
}
