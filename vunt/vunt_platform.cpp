/*
 * Wraps POSIX mutexes, condition variables and threads in small heap-allocated records. Mutexes
 * and waitables have a two-step life: alloc gives zeroed memory and init makes the pthread object
 * in it, then destroy ends that object and dealloc only frees the memory. A waitable pairs a
 * condition variable with one of these mutexes, so its lock calls go through the mutex functions.
 * A new thread gets its function and argument through a heap record that it frees itself.
 */
#include "vunt/vunt_platform.h"

#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <cstdlib>

struct vunt_mutex_s {
  pthread_mutex_t mutex;
};

// Owns both parts, each its own heap block; dealloc frees them with the waitable.
struct vunt_waitable_s {
  pthread_cond_t* cond;
  vunt_mutex_t* mutex;
};

struct vunt_thread_s {
  pthread_t id;
};

namespace {

struct thread_start_t {
  vunt_thread_fn fn;
  void* arg;
};

// Copies the record and frees it before calling fn, so nothing is left behind if fn never returns
// here, for instance after a cancel.
void* _r_thread_start(void* raw) {
  thread_start_t* start = static_cast<thread_start_t*>(raw);
  vunt_thread_fn fn = start->fn;
  void* arg = start->arg;
  std::free(start);
  return fn(arg);
}

}  // namespace

// ---- mutex ----------------------------------------------------------------------------------

vunt_mutex_t* vunt_mutex_alloc(void) { return static_cast<vunt_mutex_t*>(std::calloc(1, sizeof(vunt_mutex_t))); }

void vunt_mutex_dealloc(vunt_mutex_t* mutex) { std::free(mutex); }

// Recursive, so the holding thread may lock again, but needs one unlock per lock before another
// thread gets in.
int vunt_mutex_init(vunt_mutex_t* mutex) {
  if (!mutex) return -1;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return -1;
  int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&mutex->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

int vunt_mutex_destroy(vunt_mutex_t* mutex) { return mutex ? pthread_mutex_destroy(&mutex->mutex) : -1; }
int vunt_mutex_lock(vunt_mutex_t* mutex) { return mutex ? pthread_mutex_lock(&mutex->mutex) : -1; }
int vunt_mutex_unlock(vunt_mutex_t* mutex) { return mutex ? pthread_mutex_unlock(&mutex->mutex) : -1; }
// Folds every failure, including a mutex held elsewhere, into -1, while lock and unlock pass on
// the positive pthread error code.
int vunt_mutex_trylock(vunt_mutex_t* mutex) { return (mutex && pthread_mutex_trylock(&mutex->mutex) == 0) ? 0 : -1; }

// ---- waitable -------------------------------------------------------------------------------

vunt_waitable_t* vunt_waitable_alloc(void) {
  vunt_waitable_t* w = static_cast<vunt_waitable_t*>(std::calloc(1, sizeof(vunt_waitable_t)));
  if (!w) return nullptr;
  w->cond = static_cast<pthread_cond_t*>(std::calloc(1, sizeof(pthread_cond_t)));
  w->mutex = vunt_mutex_alloc();
  // The record came zeroed, so a part that failed is null and dealloc can free a half-built
  // waitable.
  if (!w->cond || !w->mutex) {
    vunt_waitable_dealloc(w);
    return nullptr;
  }
  return w;
}

void vunt_waitable_dealloc(vunt_waitable_t* waitable) {
  if (!waitable) return;
  std::free(waitable->cond);
  vunt_mutex_dealloc(waitable->mutex);
  std::free(waitable);
}

int vunt_waitable_init(vunt_waitable_t* waitable) {
  if (!waitable || pthread_cond_init(waitable->cond, nullptr) != 0) return -1;
  if (vunt_mutex_init(waitable->mutex) != 0) {
    pthread_cond_destroy(waitable->cond);
    return -1;
  }
  return 0;
}

// Destroys both parts even if the first fails, and reports the mutex's error ahead of the
// condition's.
int vunt_waitable_destroy(vunt_waitable_t* waitable) {
  if (!waitable) return -1;
  int rc = vunt_mutex_destroy(waitable->mutex);
  int rc2 = pthread_cond_destroy(waitable->cond);
  return rc != 0 ? rc : rc2;
}

int vunt_waitable_lock(vunt_waitable_t* waitable) { return waitable ? vunt_mutex_lock(waitable->mutex) : -1; }
int vunt_waitable_unlock(vunt_waitable_t* waitable) { return waitable ? vunt_mutex_unlock(waitable->mutex) : -1; }
int vunt_waitable_trylock(vunt_waitable_t* waitable) { return waitable ? vunt_mutex_trylock(waitable->mutex) : -1; }

// Hold the mutex exactly once: a second recursive lock could stay held during the wait and keep
// the waking thread out. Wake-ups can be spurious, so recheck the condition in a loop.
int vunt_waitable_wait(vunt_waitable_t* waitable) {
  return waitable ? pthread_cond_wait(waitable->cond, &waitable->mutex->mutex) : -1;
}

int vunt_waitable_broadcast(vunt_waitable_t* waitable) { return waitable ? pthread_cond_broadcast(waitable->cond) : -1; }

// ---- threads --------------------------------------------------------------------------------

vunt_thread_t* vunt_thread_alloc_handle(void) { return static_cast<vunt_thread_t*>(std::calloc(1, sizeof(vunt_thread_t))); }

void vunt_thread_dealloc_handle(vunt_thread_t* handle) { std::free(handle); }

int vunt_thread_create(vunt_thread_t* handle, vunt_thread_fn fn, void* arg) {
  if (!handle || !fn) return -1;
  thread_start_t* start = static_cast<thread_start_t*>(std::malloc(sizeof(thread_start_t)));
  if (!start) return -2;
  start->fn = fn;
  start->arg = arg;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    std::free(start);
    return -1;
  }
  // Round-robin at its highest priority is asked for, but the inherit-scheduler setting stays at
  // the platform's default (inherit), so the policy only takes effect where the platform applies
  // it; forcing an explicit policy would need privileges and make start-up fail for normal users.
  sched_param param{};
  // Gives -1 on failure, which the chain below tests before using the value.
  param.sched_priority = sched_get_priority_max(SCHED_RR);
  bool ok = pthread_attr_setstacksize(&attr, 0x200000) == 0 &&
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE) == 0 &&
            pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM) == 0 &&
            pthread_attr_setschedpolicy(&attr, SCHED_RR) == 0 && param.sched_priority >= 0 &&
            pthread_attr_setschedparam(&attr, &param) == 0;
  // Once this succeeds the record belongs to the new thread, which may already have freed it; only
  // the failure path may free it here.
  if (ok) ok = pthread_create(&handle->id, &attr, _r_thread_start, start) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) {
    std::free(start);
    return -1;
  }
  return 0;
}

int vunt_thread_join(vunt_thread_t* handle) {
  if (!handle) return -1;
  void* result = nullptr;
  if (pthread_join(handle->id, &result) != 0) return -1;
  // The thread's returned pointer is narrowed to an int: a function returning (void*)5 gives 5.
  return static_cast<int>(reinterpret_cast<intptr_t>(result));
}

// Only requests cancellation; the thread may still be running on return, and a joinable one still
// needs a join or detach.
int vunt_thread_terminate(vunt_thread_t* handle) {
  if (handle) pthread_cancel(handle->id);
  return 0;
}

int vunt_thread_detach(vunt_thread_t* handle) { return handle ? pthread_detach(handle->id) : -1; }
