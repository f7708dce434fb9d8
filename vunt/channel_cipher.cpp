// In-place channel ciphers: a hook on a channel buffer transforms every appended byte inside the
// buffer operation that appended it, before any reader can see it. Removals (drain, read, move
// away) are never transformed.
#include "vunt/vunt_internal.h"

#include <event2/buffer.h>

#include <vector>

namespace {

// Walks the bytes added by one buffer change, one contiguous stretch at a time. transform may
// be null (walk only). Stops at the first failing stretch, leaving the rest unchanged.
void walk_added(struct evbuffer* buffer, const struct evbuffer_cb_info* info, void* cipher,
                const vunt_cipher_ops_t* ops, bool transform) {
  size_t left = info->n_added;
  struct evbuffer_ptr pos;
  if (evbuffer_ptr_set(buffer, &pos, info->orig_size, EVBUFFER_PTR_SET) != 0) return;
  while (left > 0) {
    evbuffer_iovec extent;
    if (evbuffer_peek(buffer, static_cast<ev_ssize_t>(left), &pos, &extent, 1) < 1 || extent.iov_len == 0) return;
    size_t len = extent.iov_len < left ? extent.iov_len : left;
    if (transform) {
      // An empty slot fails like a failing cipher: the bytes stay as they are.
      if (!cipher || !ops || !ops->transform) return;
      if (ops->transform(cipher, static_cast<unsigned char*>(extent.iov_base), len) != 0) return;
    }
    left -= len;
    if (left == 0) break;
    if (evbuffer_ptr_set(buffer, &pos, len, EVBUFFER_PTR_ADD) != 0) return;
  }
}

void intern_evbuffer_read_cb(struct evbuffer* buffer, const struct evbuffer_cb_info* info, void* arg) {
  if (info->n_deleted > 0 || info->n_added == 0) return;
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(arg);
  VUNT_LOG("(%s) Decryption Original Bytes = %ld, Added = %ld, Removed = %ld", channel->desc,
           static_cast<long>(info->orig_size), static_cast<long>(info->n_added), static_cast<long>(info->n_deleted));
  walk_added(buffer, info, channel->read_cipher, channel->read_cipher_ops, true);
}

void intern_evbuffer_do_not_decrypt_read_cb(struct evbuffer* buffer, const struct evbuffer_cb_info* info, void* arg) {
  if (info->n_deleted > 0 || info->n_added == 0) return;
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(arg);
  VUNT_LOG("(%s) No Decryption Original Bytes = %ld, Added = %ld, Removed = %ld", channel->desc,
           static_cast<long>(info->orig_size), static_cast<long>(info->n_added), static_cast<long>(info->n_deleted));
  walk_added(buffer, info, nullptr, nullptr, false);
}

void intern_evbuffer_write_cb(struct evbuffer* buffer, const struct evbuffer_cb_info* info, void* arg) {
  if (info->n_deleted > 0 || info->n_added == 0) return;
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(arg);
  if (channel->write_pretransformed) return;  // encrypted on their way in
  VUNT_LOG("(%s) Encryption Original Bytes = %ld, Added = %ld, Removed = %ld", channel->desc,
           static_cast<long>(info->orig_size), static_cast<long>(info->n_added), static_cast<long>(info->n_deleted));
  walk_added(buffer, info, channel->write_cipher, channel->write_cipher_ops, true);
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

int intern_channel_write_transformed(vunt_channel_t* channel, const void* data, size_t count) {
  const vunt_cipher_ops_t* ops = channel->write_cipher_ops;
  vunt_block_pool_t* pool = channel->runtime ? channel->runtime->block_pool : nullptr;
  if (!channel->write_cipher || !ops || !ops->transform_copy || !channel->write_hook || !pool ||
      count < VUNT_BLOCK_MIN_PIECE) {
    return 1;
  }
  // Every block first: a shortage leaves the cipher untouched and the plain way open.
  std::vector<unsigned char*> blocks((count + VUNT_BLOCK_SIZE - 1) / VUNT_BLOCK_SIZE, nullptr);
  for (auto& block : blocks) {
    block = intern_block_take(pool);
    if (!block) {
      for (unsigned char* b : blocks) intern_block_give(pool, b);
      return 1;
    }
  }
  // Then every byte: a failing cipher queues nothing (never the bytes as they came).
  const unsigned char* from = static_cast<const unsigned char*>(data);
  size_t left = count;
  for (unsigned char* block : blocks) {
    const size_t piece = left < VUNT_BLOCK_SIZE ? left : VUNT_BLOCK_SIZE;
    if (ops->transform_copy(channel->write_cipher, block, from, piece) != 0) {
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
