// The names under which SDK records and application records travel in queued signals between
// the SDK controller's threads and the GUI thread. Signals declare their parameters with these
// names, so each must be registered before the first queued emission (RegisterQoraMetaTypes).
#pragma once

#include "appcore/sdk_result_records.h"
#include "sdk/qora_enums.h"
#include "sdk/qora_records.h"

typedef QORAChallengeResponse_s QORAChallengeResponse;
typedef QORAError_s QORAError;
typedef QORARequestStatus_s QORARequestStatus;

// Registers every record, enumeration and container the application's queued signals carry,
// by value and, for the records handed over by pointer, as pointers. Idempotent; any thread.
void RegisterQoraMetaTypes();
