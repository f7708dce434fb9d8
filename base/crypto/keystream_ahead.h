// Keystream made ahead of its use on worker threads, for a stream cipher whose keystream depends
// only on the key and the byte position (ChaCha20's does). A bulk direction's own thread then
// only XORs ready pads over its bytes instead of running the cipher itself.
//
// The owner of a KeystreamAhead keeps its own cipher and uses it for every byte no pad is ready
// for: a slow, busy or missing worker changes the speed, never the bytes, and the owner never
// waits for a worker. Pads sit in a ring of slots, each slot one block of the stream; a worker
// refills a slot only once the owner has passed the block it held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace crypto {

// A worker's own generator: keystream bytes of [offset, offset + len) into out. offset is a
// multiple of kKeystreamAheadBlock and len at most that. Runs on a worker thread only.
class KeystreamSource {
 public:
  virtual ~KeystreamSource() = default;
  virtual bool Make(uint64_t offset, unsigned char* out, size_t len) = 0;
};

constexpr size_t kKeystreamAheadBlock = 64 * 1024;  // one slot
constexpr size_t kKeystreamAheadSlots = 32;         // 2 MiB of pads per direction
constexpr size_t kKeystreamAheadLanes = 2;          // sources a bulk direction starts with
// Pads start this many blocks past the one the owner is in when they start and whenever the
// owner has caught up with them: the owner runs those blocks itself meanwhile.
constexpr size_t kKeystreamAheadLead = 2;
// At most this many directions make pads at once (the rest run their cipher themselves).
constexpr int kKeystreamAheadMaxActive = 32;

class KeystreamAhead;

// Starts making pads ahead of `from`, with one lane per source: as many workers as there are
// sources may make a direction's pads at once (one worker alone barely keeps up with a bulk
// direction). nullptr when no more may run or no memory is left; the sources are then dropped.
std::shared_ptr<KeystreamAhead> keystream_ahead_start(std::vector<std::unique_ptr<KeystreamSource>> sources,
                                                      uint64_t from);

// out[i] = in[i] ^ keystream[pos + i] for as many bytes from pos on as ready pads cover, in order
// (in may equal out); the count done. Tells the workers where the owner stands (pos + count).
size_t keystream_ahead_apply(KeystreamAhead* ahead, uint64_t pos, const unsigned char* in, unsigned char* out,
                             size_t len);

// The owner has run its own cipher up to pos.
void keystream_ahead_passed(KeystreamAhead* ahead, uint64_t pos);

// The owner lets go: no worker makes another pad for it; the pads are wiped when the last worker
// holding it is done.
void keystream_ahead_stop(std::shared_ptr<KeystreamAhead>* ahead);

// Bytes transformed from pads, and the workers' CPU time in nanoseconds, since the process began.
struct KeystreamAheadStats {
  uint64_t pad_bytes = 0;
  uint64_t worker_cpu_ns = 0;
};
KeystreamAheadStats keystream_ahead_stats();

// For tests: the most workers that may run (0: no worker takes work, so no pad is made); the
// number before.
int keystream_ahead_set_max_workers(int workers);
// For tests: waits until no worker has the ahead in hand (its ring is as full as the owner lets
// it be) or ms have passed; true when so.
bool keystream_ahead_wait_idle(KeystreamAhead* ahead, int ms);

}  // namespace crypto
