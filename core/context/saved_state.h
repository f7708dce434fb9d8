// The saved state of a core context (the JSON inside the pause blob) and the final release of a
// context.
#pragma once

typedef struct core_ctx_t core_ctx_t;

// Writes the whole context as one JSON text (the caller frees it): 48 no context, 27 no out, 193
// no primary session, 131, or a session writer's error. Takes the context's lock.
int serialize_core_ctx(core_ctx_t* ctx, char** out);

// Builds a new context from a saved-state text (state from "core_state"; the rest of resume is
// the caller's). 48 no out, 154 no or empty text, 137 not JSON, 26 memory, 183/184/46 version
// missing, empty or different, 194 no primary session, 173/162 "auth-HNIP", 174/164 "auth-port",
// 166 empty "device_id", 169/168 empty default cipher spec or salt, 175/163
// "auth-server-name", or a session reader's error. A failure releases the half-built context.
int deserialize_core_ctx(const char* text, core_ctx_t** out);

// Final release of a context (the runtime's end callback, and the direct release of a context
// without runtime): switches process-wide logging off when it is still this context's, clears
// the user level, releases the application session, every remaining field and the context, and
// clears the holder. Nothing else may use the context at that point.
void TerminateCoreContext(core_ctx_t** holder);

// The runtime's end callback for a context's runtime (vunt_startup's app_ctx_release): runs
// TerminateCoreContext on the context given as the runtime's application context.
void core_ctx_runtime_release(void** app_ctx);

// Clears everything that belongs to the current user's login (texts, lists, flags, the user
// session with its pools) and keeps the application session, the gateway address, the
// application session's keys, the agent data and the callbacks. 28 without context, else 0.
int clearCoreContext(core_ctx_t* ctx);
