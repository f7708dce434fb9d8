// Typed periodic timers and core requests: the two ways the core gets work done on the loop
// thread. Timer types are opaque keys, except that user activity restarts the idle timers.
#include "vunt/vunt_internal.h"

#include <cstdlib>

namespace {

// Nothing reads cb once the callback has been entered, which matters because a callback that
// removes its own timer frees cb through free_entry.
void intern_on_timer_event(evutil_socket_t, short, void* arg) {
  vunt_timer_cb_t* cb = static_cast<vunt_timer_cb_t*>(arg);
  if (cb->callback_ex) {
    cb->callback_ex(cb->data, cb->seconds, cb->type);
  } else if (cb->callback) {
    cb->callback(cb->data);
  }
}

struct timeval period_of(const vunt_timer_t* timer) { return intern_ms_to_timeval(timer->period_ms); }

// The next expiry becomes a full period from now; a stopped entry starts again.
void restart(vunt_timer_t* timer) {
  struct timeval tv = period_of(timer);
  // event_del also cancels an expiry that is already due but whose callback has not run yet.
  event_del(timer->event);
  event_add(timer->event, &tv);
}

void free_entry(vunt_timer_t* timer) {
  // The event goes first because it holds cb as its callback argument. The entry must be unlinked
  // by now; cb->data is not freed.
  event_free(timer->event);
  std::free(timer->cb);
  std::free(timer);
}

// Removes entries of the type (every entry when type < 0); stops after the first unless all.
int remove_entries(vunt_runtime_t* runtime, int type, bool all_of_type) {
  int removed = 0;
  // link addresses the pointer that leads to the current entry, so removing the head needs no
  // special case.
  vunt_timer_t** link = &runtime->timers;
  while (*link) {
    vunt_timer_t* timer = *link;
    if (type >= 0 && timer->type != type) {
      link = &timer->next;
      continue;
    }
    *link = timer->next;
    // timers_tail points into the last entry, which is about to be freed. With A then B, removing
    // B moves it from B's next to A's next.
    if (runtime->timers_tail == &timer->next) runtime->timers_tail = link;
    free_entry(timer);
    ++removed;
    if (!all_of_type) break;
  }
  if (!runtime->timers) runtime->timers_tail = &runtime->timers;
  return removed;
}

}  // namespace

int vunt_register_timer_event(vunt_runtime_t* runtime, vunt_timer_simple_fn callback, vunt_timer_ex_fn callback_ex,
                              int seconds, int type, void* data) {
  if (!runtime) return VUNT_ERR_ARGUMENT;
  if (seconds <= 0) return 0;  // a zero interval means "off"

  vunt_timer_cb_t* cb = static_cast<vunt_timer_cb_t*>(std::calloc(1, sizeof(vunt_timer_cb_t)));
  if (!cb) return VUNT_ERR_NOMEM;
  cb->callback = callback;
  cb->callback_ex = callback_ex;
  cb->type = type;
  cb->seconds = seconds;
  cb->data = data;

  struct event* ev = event_new(runtime->event_base, -1, EV_TIMEOUT | EV_PERSIST, intern_on_timer_event, cb);
  if (!ev) {
    std::free(cb);
    return VUNT_ERR_EVENT_NEW;
  }
  // Widened before multiplying: at 1000 ms a unit, 3000000 seconds gives 3000000000, beyond a
  // 32-bit int.
  long long period_ms = static_cast<long long>(seconds) * intern_timer_unit_ms();
  struct timeval tv = intern_ms_to_timeval(period_ms);
  if (event_add(ev, &tv) != 0) {
    event_free(ev);
    std::free(cb);
    return VUNT_ERR_EVENT_ADD;
  }
  vunt_timer_t* timer = static_cast<vunt_timer_t*>(std::calloc(1, sizeof(vunt_timer_t)));
  if (!timer) {
    // The event is already pending here, so it is freed before the cb it would pass.
    event_free(ev);
    std::free(cb);
    return VUNT_ERR_NOMEM;
  }
  timer->event = ev;
  timer->type = type;
  timer->seconds = seconds;
  timer->cb = cb;
  timer->period_ms = period_ms;
  *runtime->timers_tail = timer;
  // Appending keeps registration order, which decides the first entry when several share a type.
  runtime->timers_tail = &timer->next;
  return 0;
}

// Restarts only the earliest registered entry of the type; later ones keep their running period.
void vunt_reset_timer_event(vunt_runtime_t* runtime, int type) {
  if (!runtime) return;
  for (vunt_timer_t* t = runtime->timers; t; t = t->next) {
    if (t->type == type) {
      restart(t);
      return;
    }
  }
}

void vunt_reset_all_timeout_notification_events(vunt_runtime_t* runtime, int type) {
  if (!runtime) return;
  for (vunt_timer_t* t = runtime->timers; t; t = t->next) {
    if (t->type == type) restart(t);
  }
}

// The entry stays listed with its event disarmed, so a later reset of its type can start it again.
void vunt_suspend_timeout_notification_events(vunt_runtime_t* runtime, int seconds, int type) {
  if (!runtime) return;
  for (vunt_timer_t* t = runtime->timers; t; t = t->next) {
    if (t->type == type && t->seconds == seconds) {
      event_del(t->event);
      return;
    }
  }
}

int vunt_remove_all_timer_event_for_type(vunt_runtime_t* runtime, int type) {
  // A negative type would match every entry in remove_entries, so it is turned away here.
  if (!runtime || type < 0) return 0;
  return remove_entries(runtime, type, true) > 0 ? 1 : 0;
}

void vunt_remove_timer_event(vunt_runtime_t* runtime, int type) {
  if (!runtime || type < 0) return;
  remove_entries(runtime, type, false);
}

void vunt_remove_timer_events(vunt_runtime_t* runtime) {
  if (!runtime) return;
  while (runtime->timers) remove_entries(runtime, -1, false);
}

// One idle timer but every idle notice starts a full period again, suspended notices included.
// VUNT_TIMER_HARD_NOTICE entries are left running.
void intern_restart_idle_timers(vunt_runtime_t* runtime) {
  if (!runtime) return;
  vunt_reset_timer_event(runtime, VUNT_TIMER_IDLE);
  VUNT_LOG("RESETTING IDLE TIMEOUT probe events due to activity");
  vunt_reset_all_timeout_notification_events(runtime, VUNT_TIMER_IDLE_NOTICE);
}

int vunt_queue_core_request(vunt_runtime_t* runtime, vunt_core_request_t* request) {
  if (!runtime) return VUNT_ERR_MISSING;
  return do_send_command(runtime, VUNT_CMD_CORE_REQUEST, request);
}
