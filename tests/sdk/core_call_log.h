// The calls that the SDK's operations make into the core, as a recording core sees them: the
// core function's name with its arguments written out ("SetPassword(null, 'pw', 14)") and what
// the core answered. Filled by the SDK built over recording_core.h (library sdk_recording_core);
// tests read it to tell which core function an operation reached and with what.
#pragma once

#include "core/context/core_callbacks.h"
#include "sdk/core_call_gate.h"
#include "sdk/qora_enums.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace sdktest {

struct CoreCall {
  std::string call;       // name(arguments)
  bool answered = false;  // false: the function returns nothing, or has not returned yet
  long long answer = 0;
};

// Process-wide: the core functions may be reached from any thread.
class CoreCallLog {
 public:
  static CoreCallLog& instance() {
    static CoreCallLog log;
    return log;
  }
  size_t add(std::string call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(CoreCall{std::move(call), false, 0});
    return calls_.size() - 1;
  }
  void answer(size_t index, long long value) {
    std::lock_guard<std::mutex> guard(lock_);
    // A take() between the call and its return dropped the entry.
    if (index < calls_.size()) {
      calls_[index].answered = true;
      calls_[index].answer = value;
    }
  }
  // Everything recorded since the last take(), oldest first.
  std::vector<CoreCall> take() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(calls_, {});
  }

 private:
  std::mutex lock_;
  std::vector<CoreCall> calls_;
};

// ---- arguments as text ------------------------------------------------------------------------------
// Texts in single quotes, numbers in decimal, other pointers as null or ptr, a challenge-answer
// list as its {question, answer} pairs.

inline std::string core_arg(const char* text) { return text ? "'" + std::string(text) + "'" : "null"; }
inline std::string core_arg(char* text) { return core_arg(static_cast<const char*>(text)); }
// The interface classes hand the core context over as their hold on it.
inline std::string core_arg(const CoreUse& use) { return use.core() ? "ptr" : "null"; }

inline std::string core_arg(chlng_resp_t_** pairs) {
  if (!pairs) return "null";
  std::string out = "[";
  for (chlng_resp_t_** p = pairs; *p; ++p) {
    if (p != pairs) out += ", ";
    out += "{" + core_arg((*p)->challenge) + ", " + core_arg((*p)->response) + "}";
  }
  return out + "]";
}

template <typename T>
std::string core_arg(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return value ? "ptr" : "null";
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(static_cast<long long>(value));
  } else {
    return "?";
  }
}

template <typename... Args>
std::string core_call_text(const char* name, const Args&... args) {
  std::string out = std::string(name) + "(";
  bool first = true;
  ((out += (first ? "" : ", ") + core_arg(args), first = false), ...);
  return out + ")";
}

// A core function as the recording SDK calls it: the call is logged with its arguments (as they
// were before the call), then the real function runs and its answer is logged.
template <auto Function>
struct RecordingCall {
  const char* name;

  template <typename... Args>
  decltype(auto) operator()(Args&&... args) const {
    const size_t index = CoreCallLog::instance().add(core_call_text(name, args...));
    using Result = decltype(Function(std::forward<Args>(args)...));
    if constexpr (std::is_void_v<Result>) {
      Function(std::forward<Args>(args)...);
    } else {
      Result result = Function(std::forward<Args>(args)...);
      CoreCallLog::instance().answer(index, static_cast<long long>(result));
      return result;
    }
  }
};

// ---- rows of the operation tables ------------------------------------------------------------------

// What an operation reaches: the one call the recording core sees ("" for none) and the answer
// it gives (kCoreAnswer: whatever that call answered, handed on unchanged).
struct Reach {
  std::string call;
  int answer;
};

constexpr int kCoreAnswer = -1;

inline Reach core(const std::string& call) { return {call, kCoreAnswer}; }
// The core function is not part of this build: the operation names it in the log and answers
// "not supported". When the function arrives, the row becomes core("<its call>").
inline Reach not_built(const std::string& function) {
  return {"core_log_not_available('" + function + "')", QORA_ERR_FEATURE_NOT_SUPPORTED};
}
// Nothing behind the operation at all.
inline Reach nothing_behind() { return {"", QORA_ERR_FEATURE_NOT_SUPPORTED}; }

inline std::vector<std::string> calls_of(const std::vector<CoreCall>& calls) {
  std::vector<std::string> out;
  for (const CoreCall& c : calls) out.push_back(c.call);
  return out;
}

}  // namespace sdktest
