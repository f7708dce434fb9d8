// The small portability layer the runtime is built on: recursive mutexes, waitables (a
// condition variable with its own recursive mutex) and thread handles, over POSIX threads.
// Objects are opaque and made and released by their own functions.
#pragma once

typedef struct vunt_mutex_s vunt_mutex_t;
typedef struct vunt_waitable_s vunt_waitable_t;
typedef struct vunt_thread_s vunt_thread_t;

vunt_mutex_t* vunt_mutex_alloc(void);
void vunt_mutex_dealloc(vunt_mutex_t* mutex);
int vunt_mutex_init(vunt_mutex_t* mutex);     // recursive; 0 or -1
int vunt_mutex_destroy(vunt_mutex_t* mutex);
int vunt_mutex_lock(vunt_mutex_t* mutex);
int vunt_mutex_unlock(vunt_mutex_t* mutex);
int vunt_mutex_trylock(vunt_mutex_t* mutex);  // 0 when taken, else -1

vunt_waitable_t* vunt_waitable_alloc(void);
void vunt_waitable_dealloc(vunt_waitable_t* waitable);
int vunt_waitable_init(vunt_waitable_t* waitable);  // 0 or -1
int vunt_waitable_destroy(vunt_waitable_t* waitable);
int vunt_waitable_lock(vunt_waitable_t* waitable);
int vunt_waitable_unlock(vunt_waitable_t* waitable);
int vunt_waitable_trylock(vunt_waitable_t* waitable);  // 0 or -1
int vunt_waitable_wait(vunt_waitable_t* waitable);     // with the mutex held
int vunt_waitable_broadcast(vunt_waitable_t* waitable);

typedef void* (*vunt_thread_fn)(void* arg);

vunt_thread_t* vunt_thread_alloc_handle(void);
void vunt_thread_dealloc_handle(vunt_thread_t* handle);
// 0; -2 when the start record cannot be allocated; -1 when an attribute cannot be set or the
// thread cannot be started. The thread is joinable, 2 MiB of stack, system contention scope.
int vunt_thread_create(vunt_thread_t* handle, vunt_thread_fn fn, void* arg);
int vunt_thread_join(vunt_thread_t* handle);
int vunt_thread_terminate(vunt_thread_t* handle);
// Lets the system reclaim the thread of the handle without a join (used by a thread that is
// never joined, on itself).
int vunt_thread_detach(vunt_thread_t* handle);
