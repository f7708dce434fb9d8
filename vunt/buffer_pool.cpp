// Warm memory for the bulk bytes of channel buffers.
//
// A buffer that grows by a large piece and is emptied again (every read batch that the owner
// consumes, every large write that is flushed) would otherwise take fresh heap memory for each
// piece and give it back when it drains. The allocator of a loop thread returns such memory to
// the system as soon as its arena's top is free again, so the next piece faults every page in
// anew: on a busy transfer that costs far more than the bytes themselves. Pieces of a bulk size
// therefore live in blocks of a per-runtime pool that keeps a bounded number of them warm; a
// buffer holds a block by reference and hands it back when the bytes in it have been drained,
// read out or written.
//
// Blocks normally come back on the loop thread, but an owner may keep bytes in a buffer of its
// own for longer: the pool is guarded by its own lock and lives until the runtime has ended and
// the last block has come back.
#include "vunt/vunt_internal.h"

#include <event2/buffer.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

struct vunt_block_pool_s {
  std::mutex lock;
  std::vector<unsigned char*> idle;  // warm blocks, most recently returned last
  size_t outstanding = 0;            // blocks handed out and not yet back
  bool runtime_gone = false;
};

namespace {

// How many idle blocks a runtime keeps (VUNT_BLOCK_SIZE each, 4 MiB in all): enough for the bytes
// in flight of a few busy channels; beyond that returned blocks are freed.
constexpr size_t kIdleBlocks = VUNT_BLOCK_POOL_IDLE;

// Called with the pool's lock held; true when the pool is to be freed by the caller.
bool put_back_locked(vunt_block_pool_t* pool, unsigned char* block) {
  --pool->outstanding;
  if (!pool->runtime_gone && pool->idle.size() < kIdleBlocks) {
    pool->idle.push_back(block);
  } else {
    std::free(block);
  }
  return pool->runtime_gone && pool->outstanding == 0;
}

void block_returned(const void* data, size_t, void* arg) {
  vunt_block_pool_t* pool = static_cast<vunt_block_pool_t*>(arg);
  bool last;
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    last = put_back_locked(pool, static_cast<unsigned char*>(const_cast<void*>(data)));
  }
  if (last) delete pool;
}

}  // namespace

vunt_block_pool_t* intern_block_pool_new(void) { return new (std::nothrow) vunt_block_pool_t(); }

void intern_block_pool_release(vunt_block_pool_t* pool) {
  if (!pool) return;
  bool last;
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    for (unsigned char* block : pool->idle) std::free(block);
    pool->idle.clear();
    pool->runtime_gone = true;
    last = pool->outstanding == 0;
  }
  if (last) delete pool;
}

size_t intern_block_pool_outstanding(vunt_block_pool_t* pool) {
  std::lock_guard<std::mutex> guard(pool->lock);
  return pool->outstanding;
}

size_t intern_block_pool_idle(vunt_block_pool_t* pool) {
  std::lock_guard<std::mutex> guard(pool->lock);
  return pool->idle.size();
}

unsigned char* intern_block_take(vunt_block_pool_t* pool) {
  std::lock_guard<std::mutex> guard(pool->lock);
  unsigned char* block;
  if (!pool->idle.empty()) {
    block = pool->idle.back();
    pool->idle.pop_back();
  } else {
    block = static_cast<unsigned char*>(std::malloc(VUNT_BLOCK_SIZE));
    if (!block) return nullptr;
  }
  ++pool->outstanding;
  return block;
}

void intern_block_give(vunt_block_pool_t* pool, unsigned char* block) {
  if (!block) return;
  bool last;
  {
    std::lock_guard<std::mutex> guard(pool->lock);
    last = put_back_locked(pool, block);
  }
  if (last) delete pool;
}

int intern_block_append(struct evbuffer* buffer, vunt_block_pool_t* pool, unsigned char* block, size_t len) {
  // The buffer's change callbacks (the in-place cipher) run inside this call, on the block.
  return evbuffer_add_reference(buffer, block, len, block_returned, pool) == 0 ? 0 : -1;
}

int intern_buffer_append_copy(vunt_block_pool_t* pool, struct evbuffer* buffer, const void* data, size_t len) {
  if (!pool || len < VUNT_BLOCK_MIN_PIECE) return evbuffer_add(buffer, data, len) == 0 ? 0 : -1;
  // Every block first, so that a shortage leaves the buffer as it was and takes the plain path.
  std::vector<unsigned char*> blocks((len + VUNT_BLOCK_SIZE - 1) / VUNT_BLOCK_SIZE, nullptr);
  for (auto& block : blocks) {
    block = intern_block_take(pool);
    if (!block) {
      for (unsigned char* b : blocks) intern_block_give(pool, b);
      return evbuffer_add(buffer, data, len) == 0 ? 0 : -1;
    }
  }
  const unsigned char* from = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const size_t piece = len < VUNT_BLOCK_SIZE ? len : VUNT_BLOCK_SIZE;
    std::memcpy(blocks[i], from, piece);
    if (intern_block_append(buffer, pool, blocks[i], piece) != 0) {
      for (size_t j = i; j < blocks.size(); ++j) intern_block_give(pool, blocks[j]);
      return -1;
    }
    from += piece;
    len -= piece;
  }
  return 0;
}
