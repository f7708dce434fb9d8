// The runtime's timer types that the core adds beside the runtime's own (0 to 5, vunt/vunt.h).
// A type is the key by which a timer is found again, so each user of the runtime's timers takes
// its own here.
#pragma once

enum {
  // The delayed re-subscription for server events (core/context/server_push.cpp).
  CORE_TIMER_PUSH_RESUBSCRIBE = 6,
  // The signing key's upload after a login, once the session's first requests are on their way
  // (core/postlogin/signing_certificate.cpp).
  CORE_TIMER_LOGIN_KEY_UPLOAD = 7,
};
