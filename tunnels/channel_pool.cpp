// The local proxy's pool of idle upstream channels, one per gateway session: keyed by the
// destination "host:port" (letter case ignored), each key a first-in, first-out queue of channels
// that finished a keep-alive exchange and still carry their open tunnel or connection.
#include <strings.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <new>
#include <string>

#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "core/context/session_records.h"
#include "tunnels/local_proxy.h"
#include "tunnels/tunnels.h"

namespace {

// Keeps idle channels per session so that a later request to the same destination can reuse one,
// and forgets a pooled channel when it closes. Giving a channel back attaches a heap record with
// the context and key to it, both as its cleaner's argument and as the parameter "KESP_POOL_REC".
// That record is deleted when a valid channel is taken out, when the cleaner runs or when the
// whole pool is freed; the first and last of these also unset the cleaner, so it cannot meet a
// deleted record. Keys differing in letter case share a queue, as "Host:443" and "host:443" do.
struct key_less {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

enum { kErrNoMemory = 26, kErrArgs = 27, kErrNoContext = 48, kErrState = 49, kErrNoSession = 61 };

// What a pooled channel's cleaner needs to find it again.
struct pool_cleaner_record_t {
  core_ctx_t* ctx;
  std::string key;
};

const char* desc_of(vunt_channel_t* channel) {
  const char* d = channel ? vunt_get_channel_desc(channel) : nullptr;
  return d ? d : "";
}

int check_context(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) return kErrState;
  return 0;
}

// The user session when there is one, else the application session.
core_session_t* current_session(core_ctx_t* ctx) {
  // The choice is made anew on each call, so a channel pooled before a user session existed sits
  // in the application session's pool and is not found from here afterwards.
  return ctx->secondary_session ? ctx->secondary_session : ctx->primary_session;
}

}  // namespace

// Holds channels as plain pointers. A key whose queue runs empty is erased at once, so a key found
// in the map has at least one channel.
struct kesp_pool_map_t {
  std::map<std::string, std::deque<vunt_channel_t*>, key_less> queues;
};

namespace {

// Removes the channel from the session's pool; true when it was there.
bool remove_from(core_session_t* session, const std::string& key, vunt_channel_t* channel) {
  if (!session || !tunnels_of(session)->service_channels) return false;
  auto& queues = tunnels_of(session)->service_channels->queues;
  auto node = queues.find(key);
  if (node == queues.end()) return false;
  for (auto it = node->second.begin(); it != node->second.end(); ++it) {
    if (*it != channel) continue;
    core_log(CORE_LOG_NETWORK, "KESP CHANNEL POOL: CHANNEL cleanup %s", desc_of(channel));
    // Erasing invalidates the iterator, so the loop must be left after this; the function returns
    // without advancing it.
    node->second.erase(it);
    if (node->second.empty()) {
      core_log(CORE_LOG_NETWORK, "KESP CHANNEL POOL: Removing Entry from RBT for %s", node->first.c_str());
      queues.erase(node);
    }
    return true;
  }
  return false;
}

}  // namespace

// Returning 0 does not mean a channel was found: with no pool, no such key or no valid channel
// left, *out stays null and the caller has to open its own.
int get_channel_from_free_pool(core_ctx_t* ctx, const char* key, vunt_channel_t** out) {
  int rc = check_context(ctx);
  if (rc != 0) return rc;
  if (!key || !*key || !out) return kErrArgs;
  *out = nullptr;
  core_session_t* session = current_session(ctx);
  if (!session) return kErrNoSession;
  if (!tunnels_of(session)->service_channels) return 0;
  auto& queues = tunnels_of(session)->service_channels->queues;
  auto node = queues.find(key);
  if (node == queues.end()) return 0;
  while (!node->second.empty()) {
    vunt_channel_t* channel = node->second.front();
    node->second.pop_front();
    if (node->second.empty()) {
      core_log(CORE_LOG_NETWORK, "KESP CHANNEL POOL: Removing Entry from RBT for %s", node->first.c_str());
      queues.erase(node);
    }
    void* cleaner_arg = nullptr;
    // 0 means valid here. Pooled channels may have died while idle, so dead ones are dropped and
    // the next oldest is tried.
    if (vunt_channel_is_valid(channel) != 0) {
      core_log(CORE_LOG_NETWORK, "KESP CHANNEL POOL: Removing Chan failed : Invalid channels");
      // The node may have been erased just above with its last channel, so it is looked up again
      // before the loop tests it.
      node = queues.find(key);
      if (node == queues.end()) return 0;
      continue;
    }
    vunt_enable_keepalive(channel, 0);
    core_log(CORE_LOG_NETWORK, "KESP CHANNEL POOL: Removing Chan %s", desc_of(channel));
    vunt_channel_get_parameter(channel, "KESP_POOL_REC", &cleaner_arg);
    vunt_channel_remove_parameter(channel, "KESP_POOL_REC", nullptr);
    delete static_cast<pool_cleaner_record_t*>(cleaner_arg);
    // The record is gone by now; a cleaner left in place would receive a dangling pointer when the
    // channel closes in its new use.
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    vunt_channel_set_activity_handler(channel, nullptr, nullptr);
    vunt_add_ttl_on_pooled_channel(0, channel, 1);
    vunt_set_channel_in_pool(channel, 0);
    *out = channel;
    return 0;
  }
  return 0;
}

// The channel must not be in the pool already: a second call would queue it twice and replace the
// record its cleaner depends on.
int return_channel_to_free_pool(core_ctx_t* ctx, const char* key, vunt_channel_t* channel) {
  int rc = check_context(ctx);
  if (rc != 0) return rc;
  if (!key || !*key || !channel) return kErrArgs;
  core_session_t* session = current_session(ctx);
  if (!session) return kErrNoSession;
  if (!tunnels_of(session)->service_channels) {
    tunnels_of(session)->service_channels = new (std::nothrow) kesp_pool_map_t();
    if (!tunnels_of(session)->service_channels) return kErrNoMemory;
  }
  // Allocated before the channel is queued, so running out of memory leaves the channel unpooled
  // and its hooks untouched.
  auto* record = new (std::nothrow) pool_cleaner_record_t{ctx, key};
  if (!record) return kErrNoMemory;
  tunnels_of(session)->service_channels->queues[key].push_back(channel);
  vunt_channel_set_activity_handler(channel, nullptr, nullptr);
  vunt_channel_set_cleanerup(channel, kesp_pool_dummy_cleaner, record);
  // The cleaner's record goes with the channel: it is found again when the channel is taken.
  vunt_channel_set_parameter(channel, "KESP_POOL_REC", record, nullptr);
  vunt_enable_keepalive(channel, 1);
  vunt_add_ttl_on_pooled_channel(1, channel, 1);
  vunt_set_channel_in_pool(channel, 1);
  core_log(CORE_LOG_NETWORK, "KESP CHANNEL POOL: Adding Chan %s", desc_of(channel));
  return 0;
}

// Runs when a channel closes while pooled. The record does not say which session pooled it, so the
// application session's pool is searched first and the user session's next.
int kesp_pool_dummy_cleaner(vunt_channel_t* channel, void* arg, int /*reason*/) {
  core_log(CORE_LOG_NETWORK, "KESP CHANNEL POOL: KESP dummy_cleaner triggered on channel: %s", desc_of(channel));
  auto* record = static_cast<pool_cleaner_record_t*>(arg);
  if (!channel || !record) return -1;
  if (record->ctx && !record->key.empty()) {
    if (!remove_from(record->ctx->primary_session, record->key, channel)) {
      remove_from(record->ctx->secondary_session, record->key, channel);
    }
  }
  vunt_channel_remove_parameter(channel, "KESP_POOL_REC", nullptr);
  delete record;
  return 0;
}

int free_channel_pool(core_session_t* session) {
  if (!session || !tunnels_of(session)->service_channels) return 0;
  kesp_pool_map_t* pool = tunnels_of(session)->service_channels;
  // Detached from the session before any channel is shut down, so code reached from a shutdown
  // finds no pool instead of one being walked.
  tunnels_of(session)->service_channels = nullptr;
  for (auto& node : pool->queues) {
    for (vunt_channel_t* channel : node.second) {
      core_log(CORE_LOG_NETWORK, "KESP CHANNEL POOL: Free Chan Pool %s", desc_of(channel));
      void* record = nullptr;
      vunt_channel_get_parameter(channel, "KESP_POOL_REC", &record);
      vunt_channel_remove_parameter(channel, "KESP_POOL_REC", nullptr);
      delete static_cast<pool_cleaner_record_t*>(record);
      // Must come before the shutdown, which could otherwise run kesp_pool_dummy_cleaner on the
      // record just deleted.
      vunt_channel_set_cleanerup(channel, nullptr, nullptr);
      vunt_channel_shutdown(channel, 1);
    }
  }
  delete pool;
  return 0;
}
