// The system proxy where the desktop's settings cannot be reached: the state that would have
// been set, kept in a file so that a later run reads and restores it like the real thing.
#include "platform/private_file.h"
#include "platform/system_proxy.h"

FileSystemProxy::FileSystemProxy(std::string path) : path_(std::move(path)) {}

std::string FileSystemProxy::describe() const { return "file " + path_; }

bool FileSystemProxy::read(SystemProxyState* state, SecretText* password, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (password) password->clear();
  std::string text;
  bool missing = false;
  if (!platform_read_private_file(path_, &text, &missing, error)) {
    if (!missing) return false;
    *state = SystemProxyState();
    return true;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!platform_proxy_state_from_text(text, state)) {
    if (error) *error = "the recorded proxy state in " + path_ + " is damaged";
    return false;
  }
  return true;
}

bool FileSystemProxy::apply(const SystemProxyState& state, std::string* error) {
  if (!platform_proxy_state_valid(state, error)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return platform_replace_private_file(path_, platform_proxy_state_to_text(state) + "\n", error);
}
