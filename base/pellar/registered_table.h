// A process-wide table of functions that a higher layer registers at start-up and a lower layer
// calls on any thread, so that the lower layer names nothing of the higher one. The first
// registration is kept (installers run again from every start of the interface layer and always
// register the same table); the table is written once, before the flag publishes it, so readers
// need no lock.
#pragma once

#include <atomic>
#include <mutex>

template <typename Table>
class core_registered_table {
 public:
  constexpr core_registered_table() = default;
  core_registered_table(const core_registered_table&) = delete;
  core_registered_table& operator=(const core_registered_table&) = delete;

  void set(const Table& table) {
    std::lock_guard<std::mutex> guard(lock_);
    if (registered_.load(std::memory_order_relaxed)) return;
    table_ = table;
    registered_.store(true, std::memory_order_release);
  }

  // The registered table, or NULL before registration.
  const Table* get() const { return registered_.load(std::memory_order_acquire) ? &table_ : nullptr; }

 private:
  Table table_{};
  std::atomic<bool> registered_{false};
  std::mutex lock_;
};
