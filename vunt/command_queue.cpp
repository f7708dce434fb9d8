// The runtime's command queue: a mutex-guarded FIFO of commands plus a wake-up that the sender
// gives the sleeping loop so that it drains the list. The wake-up is an eventfd counter: a
// datagram to a socket of our own on the loopback address passes the whole network stack twice
// on every hand-over (about four times the latency), where a counter needs one write and one read.
#include "vunt/vunt_internal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

// The wake-up descriptor as senders see it; exclusive use of command_fd_lock (loop thread).
void set_command_socket(vunt_runtime_t* runtime, int fd) {
  if (runtime->command_fd_lock) {
    std::unique_lock<std::shared_mutex> guard(*runtime->command_fd_lock);
    runtime->command_fd = fd;
  } else {
    runtime->command_fd = fd;
  }
}

void execute_command(vunt_runtime_t* runtime, vunt_command_t* command) {
  switch (command->type) {
    case VUNT_CMD_INITIALIZED:
      vunt_waitable_lock(runtime->initMonitor);
      runtime->initialized = 1;
      vunt_waitable_broadcast(runtime->initMonitor);
      vunt_waitable_unlock(runtime->initMonitor);
      break;
    case VUNT_CMD_CONNECT:
      VUNT_LOG("do_command: Connect To Server command received");
      intern_run_connect_command(runtime, static_cast<vunt_connect_request_t*>(command->argument));
      break;
    case VUNT_CMD_SHUTDOWN:
      VUNT_LOG("Command Type is SHUTDOWN VUNT");
      event_base_loopbreak(runtime->event_base);
      break;
    case VUNT_CMD_CORE_REQUEST: {
      VUNT_LOG("Execute API request command received");
      vunt_core_request_t* request = static_cast<vunt_core_request_t*>(command->argument);
      if (request && request->function) request->function(request->arg1, request->arg2);
      std::free(request);
      break;
    }
    case VUNT_CMD_RETRY_CONNECT:
      VUNT_LOG("do_command: Retry Connect To Server command received");
      intern_run_retry_command(runtime, static_cast<vunt_connect_request_t*>(command->argument));
      break;
    case VUNT_CMD_INIT_CONNECT:
      VUNT_LOG("do_command: Initialize connect to server command received");
      intern_run_init_connect_command(runtime, static_cast<vunt_connect_request_t*>(command->argument));
      break;
    default:
      break;  // unknown commands are dropped
  }
}

}  // namespace

int intern_create_command_listener(vunt_runtime_t* runtime) {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return intern_errno_to_error(errno);

  struct event* ev = event_new(runtime->event_base, fd, EV_READ | EV_PERSIST, do_command, runtime);
  if (!ev) {
    close(fd);
    return VUNT_ERR_EVENT_NEW;
  }
  if (event_add(ev, nullptr) != 0) {
    event_free(ev);
    close(fd);
    return VUNT_ERR_EVENT_ADD;
  }
  runtime->command_event = ev;
  set_command_socket(runtime, fd);
  return 0;
}

void intern_close_command_listener(vunt_runtime_t* runtime) {
  if (runtime->command_event) {
    event_del(runtime->command_event);
    event_free(runtime->command_event);
    runtime->command_event = nullptr;
  }
  // No sender is between reading the descriptor and its send while the lock is held here.
  int fd;
  if (runtime->command_fd_lock) {
    std::unique_lock<std::shared_mutex> guard(*runtime->command_fd_lock);
    fd = runtime->command_fd;
    runtime->command_fd = -1;
    if (fd >= 0) close(fd);
  } else {
    fd = runtime->command_fd;
    runtime->command_fd = -1;
    if (fd >= 0) close(fd);
  }
}

int do_send_command(vunt_runtime_t* runtime, uint32_t type, void* argument) {
  if (!runtime || !runtime->command_mutex || !runtime->command_fd_lock) return VUNT_ERR_MISSING;

  vunt_command_t* command = static_cast<vunt_command_t*>(std::calloc(1, sizeof(vunt_command_t)));
  if (!command) return VUNT_ERR_NOMEM;
  command->type = type;
  command->argument = argument;

  std::shared_lock<std::shared_mutex> socket_guard(*runtime->command_fd_lock);
  const int fd = runtime->command_fd;
  if (fd < 0) {
    // No wake-up path (the socket could not be rebuilt, or the loop is ending): refuse.
    std::free(command);
    return VUNT_ERR_BADF;
  }

  // The list lock is held only to link the command: the loop, woken by the write below, must not
  // find a sender still inside the lock while it wakes it.
  vunt_mutex_lock(runtime->command_mutex);
  *runtime->commands_tail = command;
  runtime->commands_tail = &command->next;
  // One wake-up serves every command queued before the loop reads the counter: the loop drains
  // the whole list each time.
  const bool wake = !runtime->wake_pending;
  runtime->wake_pending = true;
  vunt_mutex_unlock(runtime->command_mutex);
  if (!wake) {
    VUNT_LOG("send command (%d) queued behind a pending wake-up", static_cast<int>(type));
    return 0;
  }

  const uint64_t one = 1;
  ssize_t sent;
  do {
    sent = write(fd, &one, sizeof(one));
  } while (sent < 0 && errno == EINTR);
  int send_errno = errno;
  if (sent < 0) {
    // The next command sends again; this one runs whenever anything wakes the loop.
    vunt_mutex_lock(runtime->command_mutex);
    runtime->wake_pending = false;
    vunt_mutex_unlock(runtime->command_mutex);
    VUNT_LOG("send command (%d) sendto failed, error = %d", static_cast<int>(type), send_errno);
  } else {
    VUNT_LOG("send command (%d) sendto returned %d", static_cast<int>(type), static_cast<int>(sent));
  }
  return 0;
}

void do_command(evutil_socket_t fd, short what, void* arg) {
  vunt_runtime_t* runtime = static_cast<vunt_runtime_t*>(arg);
  if (!(what & EV_READ)) return;

  // One read takes every wake-up given so far (the counter goes back to zero).
  int read_errno = 0;
  uint64_t wakes = 0;
  for (;;) {
    if (read(fd, &wakes, sizeof(wakes)) >= 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) read_errno = errno;
    break;
  }
  if (read_errno != 0) {
    VUNT_LOG("Restarting the Command Listener");
    intern_close_command_listener(runtime);
    if (intern_create_command_listener(runtime) != 0) return;
  }

  vunt_mutex_lock(runtime->command_mutex);
  // Counter read: a command queued from now on gives its own wake-up.
  runtime->wake_pending = false;
  while (runtime->commands) {
    vunt_command_t* command = runtime->commands;
    runtime->commands = command->next;
    if (!runtime->commands) runtime->commands_tail = &runtime->commands;
    vunt_mutex_unlock(runtime->command_mutex);

    bool shutting_down = command->type == VUNT_CMD_SHUTDOWN;
    execute_command(runtime, command);
    std::free(command);

    vunt_mutex_lock(runtime->command_mutex);
    // Whatever was queued behind the shut-down is freed by the loop's teardown without running.
    if (shutting_down) break;
  }
  vunt_mutex_unlock(runtime->command_mutex);
}

void intern_free_queued_commands(vunt_runtime_t* runtime) {
  if (runtime->command_mutex) vunt_mutex_lock(runtime->command_mutex);
  vunt_command_t* command = runtime->commands;
  runtime->commands = nullptr;
  runtime->commands_tail = &runtime->commands;
  if (runtime->command_mutex) vunt_mutex_unlock(runtime->command_mutex);

  while (command) {
    vunt_command_t* next = command->next;
    switch (command->type) {
      case VUNT_CMD_CONNECT:
      case VUNT_CMD_RETRY_CONNECT:
      case VUNT_CMD_INIT_CONNECT:
        intern_free_connect_request(static_cast<vunt_connect_request_t*>(command->argument));
        break;
      case VUNT_CMD_CORE_REQUEST: {
        vunt_core_request_t* request = static_cast<vunt_core_request_t*>(command->argument);
        if (request && request->dropped) request->dropped(request->arg1, request->arg2);
        std::free(request);
        break;
      }
      default:
        break;
    }
    std::free(command);
    command = next;
  }
}
