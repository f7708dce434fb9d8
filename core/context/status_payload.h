// The payload of a reply report: what the gateway's answer to a request said, handed to the
// status dispatcher inside core_status_t_ (its `payload` member) and read by the dispatcher and
// the result-and-challenge object.
//
// Texts are owned by the payload; whoever built the payload frees it after the status record
// was handled (core_free_status_payload), unless it handed the payload on.
#pragma once

#include <cstdint>

typedef struct core_service_t core_service_t;

typedef struct core_status_payload_t {
  core_service_t** services;  // started services of the session: an owned array of its records
  int service_count;
  char* chlng_text;           // {"chlng": [...]} of the reply, or NULL
  int chlng_text_len;
  char* message;              // the reply's "message"
  int status_code;            // the reply's "status_code"
  int is_update_challenge;    // -1 in the credential-upgrade replies
  uint8_t flags;              // bit 0 tunnel proxy, bit 1 proxy on loopback only, bit 2 logged in
  int number_a;
  int number_b;               // the tunnel proxy's port
  int number_c;
  int is_ad_user;
  char* text_1;
  char* text_2;
  char* text_3;
  char* text_4;
  char* text_5;
} core_status_payload_t;

// A new zeroed payload (NULL without memory).
core_status_payload_t* core_new_status_payload(void);
// Frees the payload's texts, its services array (not the services, which belong to their
// session) and the payload, and empties the holder.
void core_free_status_payload(core_status_payload_t** payload);
