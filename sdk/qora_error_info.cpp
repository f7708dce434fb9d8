#include "sdk/qora_error_info.h"

#include "base/errors/core_error.h"

#include <cstdlib>

QORAError_s QORAErrorFromCode(int code) {
  QORAError_s result;
  result.longErrorCode = code;
  core_error_record_t record{0, 0};
  char* message = nullptr;
  coreGetErrorInfoEx(code, &record, &message);
  result.errorCode = static_cast<QORAErrorID>(record.errorCode);
  result.errorString = message ? message : "";
  std::free(message);
  return result;
}

std::string QORAErrorText(int id) {
  // Values below 500 pass the core's mapping unchanged, so an identifier is its own short code.
  char* message = nullptr;
  coreGetErrorInfoEx(id, nullptr, &message);
  std::string text = message ? message : "";
  std::free(message);
  return text;
}
