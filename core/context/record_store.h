// Small helpers around the host's record store, shared by the core's record keepers (credential
// record, user records, the challenge engine's records). They call the host: never call them
// while holding a context's lock (they check it).
#pragma once

#include <string>

#include "core/context/core_context.h"

// A text that is wiped when it goes away (best effort: the bytes of the final buffer).
struct core_secret_t {
  std::string value;
  core_secret_t() = default;
  core_secret_t(const core_secret_t&) = delete;
  core_secret_t& operator=(const core_secret_t&) = delete;
  ~core_secret_t();
  void wipe();
  const char* c_str() const { return value.c_str(); }
  bool empty() const { return value.empty(); }
};

// The record name of the parts (up to the first NULL); empty when no name can be formed, and
// also when a part before the last given one is missing or empty (no record is read or written
// under a name that another record's parts could form).
std::string core_record_name(const char* p1, const char* p2 = nullptr, const char* p3 = nullptr,
                             const char* p4 = nullptr, const char* p5 = nullptr);

// Fetches a record: true with its text when the host found a non-empty one. A fetch entry that is
// not set finds nothing. The host's text is wiped and freed.
bool core_record_fetch(const core_store_ref_t& ref, const std::string& name, int storage_class, core_secret_t* out);
// Stores a record: the host's answer (0 stored); -1 without a store entry or a name.
int core_record_store(const core_store_ref_t& ref, const std::string& name, const char* value, int storage_class);
// Clears a record (nothing without a clear entry or a name).
void core_record_clear(const core_store_ref_t& ref, const std::string& name);

// Fetches and recovers a protected record. 0 with the plain text; CORE_RECORD_NOT_FOUND when
// nothing is stored; or the decryption's error.
enum { CORE_RECORD_NOT_FOUND = -2 };
int core_record_fetch_protected(const core_store_ref_t& ref, const std::string& name, int storage_class,
                                core_secret_t* plain);
// Protects a text and stores it: the store's answer (0), the encryption's error, or -1 without a
// store entry or a name.
int core_record_store_protected(const core_store_ref_t& ref, const std::string& name, const char* plain,
                                int storage_class);
