// Whether the SDK's core is running, for the SDK controller's direct calls from the GUI thread.
// The SDK deletes its object once it has told the application that the core ended, so a call
// must neither start after that nor still be inside the SDK when it happens: a call passes the
// gate only while it is open, and closing it waits (bounded) for the calls inside to leave.
// The wait is bounded because a call inside may itself wait for the SDK's runtime thread, which
// is the thread that closes the gate from its end callbacks.
#pragma once

#include <condition_variable>
#include <mutex>

class CoreRunGate {
 public:
  // How often the gate was closed so far; read it before starting the SDK.
  unsigned closings();
  // Opens the gate, unless it was closed since `closingsBefore` was read (an end reported while
  // the start was still returning).
  void open(unsigned closingsBefore);
  // Closes the gate and waits up to waitMs for the calls inside to leave. False when some are
  // still inside after the wait.
  bool close(int waitMs);
  bool isOpen();

  // One call through the gate: passed() tells whether it may go on; leaving the scope lets
  // the closing side know it has left.
  class Pass {
   public:
    explicit Pass(CoreRunGate& gate);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    bool passed() const { return passed_; }

   private:
    CoreRunGate& gate_;
    bool passed_;
  };

 private:
  std::mutex lock_;
  std::condition_variable left_;
  bool open_ = false;
  int inside_ = 0;
  unsigned closings_ = 0;
};
