// Watches the X display for windows being mapped (shown) and tells whose they are: the moment a
// program's first window appears, measured from outside the program.
#pragma once

#include "bench/bench_support.h"

#include <cstdint>

namespace bench {

class MapWatcher {
 public:
  MapWatcher();
  ~MapWatcher();
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;
  bool ok() const { return display_ != nullptr; }

  // Forgets what was mapped so far.
  void drain();
  // Waits until the process maps a window; when it happened.
  bool waitMapped(int64_t pid, int timeoutMs, Clock::time_point* at);

 private:
  int64_t pidOf(unsigned long window);
  void* display_;
  unsigned long pidAtom_ = 0;
};

}  // namespace bench
