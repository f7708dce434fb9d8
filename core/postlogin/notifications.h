// Notifications, their answers, the user's signing key and certificate, and data signing.
//
// Public functions (camel case) run on the caller's thread and return a packed error word, 0
// when queued; the outcome reaches the host through the context's status handler (types 14, 15,
// 16, 22) or its sign-data entries. Everything else runs on the loop thread. Call without holding
// the context's lock.
#pragma once

#include <string>

#include "core/postlogin/postlogin.h"

// ---- notifications ----------------------------------------------------------------------------------

// API 48 (status type 14) and 76 (type 22): a page of the user's pending notifications. The
// reply is kept, encrypted with the session key, for the answers.
int coreGetNotifications(core_ctx_t* ctx, int record_count, const char* enterprise_id, int start_record,
                         const char* start_date, const char* end_date);
int coreGetNotificationsEx(core_ctx_t* ctx, int record_count, const char* enterprise_id, int start_record,
                           const char* start_date, const char* end_date);
// API 50 (status type 16): a page of the user's answered notifications.
int coreGetNotificationHistory(core_ctx_t* ctx, int record_count, const char* enterprise_id, int start_record,
                               const char* start_date, const char* end_date, const char* status, const char* action,
                               const char* keyword, const char* device_uuid);

// Loop thread: the fetch task (record: core_task_record_t) and its handlers.
int intern_handle_get_notifications(core_ctx_t* ctx, void* record);
int handle_get_notifications_cb(vunt_channel_t* channel, void* record);
int handle_get_notifications_cb_ex(vunt_channel_t* channel, void* record);
int handle_get_notification_history_cb(vunt_channel_t* channel, void* record);
int handle_get_notifications_cleanup_cb(vunt_channel_t* channel, void* record, int error);
int handle_get_notifications_cleanup_cb_ex(vunt_channel_t* channel, void* record, int error);
int handle_get_notification_history_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// ---- the answer ---------------------------------------------------------------------------------------

// API 49 (status type 15): answers a notification of the last fetch with one of its actions;
// a step-up, a certificate upload or both may come first (0 then too).
int coreUpdateNotification(core_ctx_t* ctx, const char* notification_uuid, const char* response);

// Loop thread: the send task (record: core_task_record_t {text: body, text_2: the element}),
// the deferred answer of an element that waited for the signing key (owns the heap text), and
// the answer's handlers.
int intern_handle_update_notification(core_ctx_t* ctx, void* record);
int handle_queued_notification(core_ctx_t* ctx, void* element_text);
int handle_update_notification_cb(vunt_channel_t* channel, void* record);
int handle_update_notification_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// ---- the signing key ------------------------------------------------------------------------------------

// 0 when the host holds a valid signing key for this user and device (handed out as PEM when
// out_pem is given; the caller wipes and frees it), else 1, the stored blob cleared.
int coreFetchAndValidatePrivateKey(core_ctx_t* ctx, char** out_pem, int* out_len);
// Base64 of SHA-256 over the user uuid, device id, app id and the default cipher salt. 0 or 1.
int compute_ds_blob_checksum(core_ctx_t* ctx, char** out_b64, int* out_len);
// Loop thread: the upload's handlers.
int update_certificate_resp_handler(vunt_channel_t* channel, void* record);
int update_certificate_cleanup_handler(vunt_channel_t* channel, void* record, int error);

// Clears the user's stored signing blob through the host.
void intern_clear_signing_key(core_ctx_t* ctx);
// The login's upload of the signing key: after "core_login_key_upload_delay_s" timer seconds
// (at once for 0), and only when no upload runs by then and no valid key is stored. Loop thread.
void intern_schedule_login_key_upload(core_ctx_t* ctx);
// Drops the login's upload that waits (a log-off begins). Loop thread.
void intern_cancel_login_key_upload(core_ctx_t* ctx);
// Queues updateCertificate with the waiting work (a heap text handed over, or NULL).
void intern_queue_certificate_upload(core_ctx_t* ctx, char* waiting_work);
// Signs the bytes with the key (RSA SHA-256) into Base64. 0 or the signing error.
int intern_sign_to_base64(const char* key_pem, const unsigned char* data, int len, std::string* out_b64);
