// From codes to the SDK's error records. The identifiers and their texts are the core's short
// codes and messages: this layer keeps no second table.
#pragma once

#include "sdk/qora_records.h"

#include <string>

// The record an interface operation returns for a code: longErrorCode is the code as given (an
// identifier of this layer or a packed core error word), errorCode its short identifier and
// errorString that identifier's message. 0 gives {0, 0, "Success"}.
QORAError_s QORAErrorFromCode(int code);

// The message of an identifier, as the core's lookup gives it (for 141 and 146 the challenge
// engine's own message while it holds one). Identifiers above QORA_ERR_ID_MAX get the core's
// generic runtime message.
std::string QORAErrorText(int id);
