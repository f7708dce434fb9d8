/*
 * One mutex guards the open flag, the number of calls inside and the count of closings; each Pass
 * that got in counts itself out again and wakes the waiting close().
 */
#include "appcore/core_run_gate.h"

#include <chrono>

unsigned CoreRunGate::closings() {
  std::lock_guard<std::mutex> guard(lock_);
  return closings_;
}

void CoreRunGate::open(unsigned closingsBefore) {
  std::lock_guard<std::mutex> guard(lock_);
  // With 3 read before the start and 4 here, an end came in between and the gate stays shut.
  if (closings_ == closingsBefore) open_ = true;
}

bool CoreRunGate::close(int waitMs) {
  std::unique_lock<std::mutex> guard(lock_);
  open_ = false;
  ++closings_;
  return left_.wait_for(guard, std::chrono::milliseconds(waitMs > 0 ? waitMs : 0), [this] { return inside_ == 0; });
}

bool CoreRunGate::isOpen() {
  std::lock_guard<std::mutex> guard(lock_);
  return open_;
}

CoreRunGate::Pass::Pass(CoreRunGate& gate) : gate_(gate) {
  std::lock_guard<std::mutex> guard(gate_.lock_);
  passed_ = gate_.open_;
  if (passed_) ++gate_.inside_;
}

CoreRunGate::Pass::~Pass() {
  if (!passed_) return;
  {
    std::lock_guard<std::mutex> guard(gate_.lock_);
    --gate_.inside_;
  }
  gate_.left_.notify_all();
}
