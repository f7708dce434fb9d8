// Stands in for a compositing manager on the test's X display: while the object lives, one of
// its windows owns the display's compositing-manager selection (_NET_WM_CM_S<screen>).
#pragma once

#include <memory>

class CompositingSelection {
 public:
  CompositingSelection();
  ~CompositingSelection();
  CompositingSelection(const CompositingSelection&) = delete;
  CompositingSelection& operator=(const CompositingSelection&) = delete;

  bool owned() const;

 private:
  struct XState;
  std::unique_ptr<XState> x_;
};
