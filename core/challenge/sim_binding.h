// SIM binding and the security-event log: the public core functions.
//
// SIM binding ties a user's enrolment on a device to the phone's SIM: the user consents, names the
// mobile number and SIM, the device sends an SMS with an encrypted token to the gateway, the
// gateway confirms which accounts the number belongs to, and the chosen account answers the
// "checkuser" challenge. A one-time password may be asked before or after the binding. Later
// logins recognise the SIM by a token kept on the device. It runs only where the host's platform
// is "iOS" or "android" (or names none); elsewhere the check at "checkuser" never enables it.
//
// The setters run on the caller's thread, check the binding's state and queue the real work onto
// the loop thread. Results are packed error words (layer 1, the setter's API number) or 0 unless a
// function says otherwise. Call them without holding the context's lock.
#pragma once

typedef struct core_ctx_t core_ctx_t;

// The host's answer to the consent prompt (1 given, 0 refused), with its SIM error (1001 to 1016,
// 0 for none). API 106.
int SetUserConsentForSIMBinding(core_ctx_t* ctx, int consent, int op_mode, int host_error);
// The mobile number and SIM the user chose: {"mobile_number", "selected_slot", "carrier",
// "sim_type"}. API 23.
int SetSimDetailsFromUserForSIMBinding(core_ctx_t* ctx, const char* json, int op_mode, int host_error);
// The device's SIMs for an existing binding: {"simDetails": [{"carrier", "sim_type", "slot"}]}.
// Failures continue the flow (the SIM-binding fallback); nothing is returned.
void SetSIMDetailsForSimbinding(core_ctx_t* ctx, const char* json, int op_mode, int host_error);
// Whether the host sent the binding SMS (1 sent). Always 0; failures continue the flow.
int SetSimbindingInitiatedStatus(core_ctx_t* ctx, int status, int op_mode, int host_error);
// The account the user chose among those the gateway listed. API 108.
int SetSelectedUserIDForSimBinding(core_ctx_t* ctx, int op_mode, const char* user_id);

// Records a security event with its use case at the gateway ("/logSIEMEvent.htm"); the reply
// reaches the host through pfnLogSiemEvent, except for the "SIM_BINDING" use case, whose reply
// steers the SIM-binding flow. custom_json (an object, or NULL) goes out as "additional_info".
// API 28.
int LogSIEMEvents(core_ctx_t* ctx, const char* use_case, const char* event_id, const char* event_log,
                  const char* custom_json);
