// What the challenge engine uses of the session life cycle (core/context): the user-session
// request that a finished login sends, the invalidation and log-off, and the forced end of a
// session (core_terminate_record_t, coreTerminateSession). Internal to core/challenge.
#pragma once

#include "core/context/session_end.h"
#include "core/context/user_session.h"
