// One process-wide instance of an interface: a Default made on first use, unless another was
// installed (tests install fakes). The installed object is not owned; installing null brings
// the default back.
#pragma once

#include <atomic>

template <class Interface, class Default>
class ProcessWide {
 public:
  Interface& get() {
    if (Interface* installed = installed_.load()) return *installed;
    static Default fallback;
    return fallback;
  }
  void install(Interface* instance) { installed_.store(instance); }

 private:
  std::atomic<Interface*> installed_{nullptr};
};
