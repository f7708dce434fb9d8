// The device's local authenticators as the engine sees them: one entry per authenticator kind
// the host supports, with whether the user has registered it on this device.
//
// The context keeps the list in its device_auth_details field as one heap block of entries
// ended by an entry of kind 0, so that the context's own release (free) releases it. Read and
// change it only under the context's lock, through these functions.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct core_ctx_t core_ctx_t;

typedef struct core_device_auth_detail_t {
  int32_t kind;        // e_core_lda_type_t; 0 ends the list
  int32_t registered;  // 1: the authenticator's record exists for the user
} core_device_auth_detail_t;

// The context's list (NULL when there is none). Caller holds the lock; the list stays the
// context's.
const core_device_auth_detail_t* core_device_auth_details(core_ctx_t* ctx);
// Replaces the context's list (the old one is freed); NULL clears it. Caller holds the lock.
void core_set_device_auth_details(core_ctx_t* ctx, core_device_auth_detail_t* list);
// Number of entries before the terminator (0 for NULL).
size_t core_device_auth_count(const core_device_auth_detail_t* list);
