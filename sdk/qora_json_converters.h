// Translations between the core's JSON texts and the SDK records: challenge lists both ways,
// device details both ways, and the notification and notification-history answers.
//
// Every element a parser builds starts from the record's defaults: nothing carries over from the
// element before. A parser that meets one bad element still takes the good ones and reports the
// bad one's error. Produced texts are json-c's default (spaced) form.
#pragma once

#include "sdk/qora_records.h"
#include "sdk/qora_status_records.h"

#include <string>
#include <vector>

struct json_object;

// {"chlng": [...]} of the records. Records that share a chlng_idx become one challenge object
// whose "chlng_resp" holds each record's pair at the record's respIndex (gaps are filled with
// empty pairs). 0; *out receives a new text (release with free()), or is left alone for an empty
// list.
int serializeChallenge(std::vector<QORAChallenge_s> challenges, char** out);

// Appends one record per sub-challenge of every element of "chlng". 0; 71
// (QORA_ERR_INVALID_CHALLENGE_CONFIG) when any element's counts disagree (that element adds
// nothing, the others still do). No text, text that is no JSON or no "chlng": 0, nothing added.
int parseChallenge(const char* text, std::vector<QORAChallenge_s>& out, QORAChallengeOpMode opMode);
// One challenge object: 0 or 71.
int parseSingleChallenge(json_object* challenge, std::vector<QORAChallenge_s>& out, QORAChallengeOpMode opMode);

// {"Permanent": [...], "Temporary": [...]} (both always present); bindType 0 is permanent.
// "status" is written only for 2 ("Update") and 3 ("Delete"). 0; an empty list leaves out empty.
int serializeDeviceDetails(std::vector<QORADeviceDetails> devices, std::string& out);
// Appends the permanent devices, then the temporary ones; a status word the array does not know
// (or none) gives 0. 0, or 70 (QORA_ERR_PARSE_DEVICE_DETAILS) for text that is no JSON.
int parseDeviceDetails(const char* text, std::vector<QORADeviceDetails>& out, std::string& coolingPeriodEndTs);

// Fill the notification records. Text that is no JSON leaves the record as it was (0). The
// history gives 83 (QORA_ERR_INVALID_NOTIFICATION_HISTORY) when "history" and "total_count"
// disagree.
int parseNotificationDetails(const char* text, QORAStatusGetNotifications_s& out);
int parseNotificationHistoryDetails(const char* text, QORAStatusGetNotificationHistory_s& out);

// The body of the configuration request: {"chlng" : "<user id>"}, the user id as a JSON string
// (quotes, backslashes and control characters escaped).
std::string configRequestText(const std::string& userID);

// 1 when text equals the configured authorisation word (setting "sdk_authorization_word")
// exactly; 0 otherwise, and always 0 while no word is configured.
int checkAuthorization(const std::string& text);
