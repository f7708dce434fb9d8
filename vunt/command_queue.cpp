// The runtime's command queue: a mutex-guarded FIFO of commands plus a one-byte datagram that the
// sender writes to the runtime's own UDP socket on the loopback address, so that the sleeping
// loop wakes up and drains the list.
#include "vunt/vunt_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

void set_command_fd(vunt_runtime_t* runtime, int fd) {
  if (runtime->command_mutex) vunt_mutex_lock(runtime->command_mutex);
  runtime->command_fd = fd;
  if (runtime->command_mutex) vunt_mutex_unlock(runtime->command_mutex);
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
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return intern_errno_to_error(errno);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    int error = intern_errno_to_error(errno);
    intern_socket_close(fd);
    return error;
  }

  struct event* ev = event_new(runtime->event_base, fd, EV_READ | EV_PERSIST, do_command, runtime);
  if (!ev) {
    intern_socket_close(fd);
    return VUNT_ERR_EVENT_NEW;
  }
  if (event_add(ev, nullptr) != 0) {
    event_free(ev);
    intern_socket_close(fd);
    return VUNT_ERR_EVENT_ADD;
  }
  runtime->command_event = ev;
  set_command_fd(runtime, fd);
  return 0;
}

void intern_close_command_listener(vunt_runtime_t* runtime) {
  if (runtime->command_event) {
    event_del(runtime->command_event);
    event_free(runtime->command_event);
    runtime->command_event = nullptr;
  }
  // Senders read the descriptor under the mutex, so none can send to a closed (or reused) one.
  if (runtime->command_mutex) vunt_mutex_lock(runtime->command_mutex);
  int fd = runtime->command_fd;
  runtime->command_fd = -1;
  if (fd >= 0) intern_socket_close(fd);
  if (runtime->command_mutex) vunt_mutex_unlock(runtime->command_mutex);
}

int do_send_command(vunt_runtime_t* runtime, uint32_t type, void* argument) {
  if (!runtime || !runtime->command_mutex) return VUNT_ERR_MISSING;

  vunt_mutex_lock(runtime->command_mutex);
  int fd = runtime->command_fd;
  if (fd < 0) {
    // No wake-up path (the socket could not be rebuilt, or the loop is ending): refuse.
    vunt_mutex_unlock(runtime->command_mutex);
    return VUNT_ERR_BADF;
  }
  sockaddr_in self{};
  socklen_t self_len = sizeof(self);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0) {
    int error = intern_errno_to_error(errno);
    vunt_mutex_unlock(runtime->command_mutex);
    return error;
  }
  vunt_command_t* command = static_cast<vunt_command_t*>(std::calloc(1, sizeof(vunt_command_t)));
  if (!command) {
    vunt_mutex_unlock(runtime->command_mutex);
    return VUNT_ERR_NOMEM;
  }
  command->type = type;
  command->argument = argument;
  *runtime->commands_tail = command;
  runtime->commands_tail = &command->next;

  const unsigned char one = 1;
  ssize_t sent = sendto(fd, &one, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&self), self_len);
  int send_errno = errno;
  vunt_mutex_unlock(runtime->command_mutex);

  if (sent >= 0) {
    VUNT_LOG("send command (%d) sendto returned %d", static_cast<int>(type), static_cast<int>(sent));
  } else {
    VUNT_LOG("send command (%d) sendto failed, error = %d", static_cast<int>(type), send_errno);
  }
  return 0;
}

void do_command(evutil_socket_t fd, short what, void* arg) {
  vunt_runtime_t* runtime = static_cast<vunt_runtime_t*>(arg);
  if (!(what & EV_READ)) return;

  char scratch[16];
  int read_errno = 0;
  for (;;) {
    ssize_t n = recv(fd, scratch, sizeof(scratch), 0);
    if (n >= 0) continue;
    if (errno == EINTR) continue;
    read_errno = errno;
    break;
  }
  if (read_errno != EAGAIN && read_errno != EWOULDBLOCK) {
    VUNT_LOG("Restarting the Command Listener");
    intern_close_command_listener(runtime);
    if (intern_create_command_listener(runtime) != 0) return;
  }

  vunt_mutex_lock(runtime->command_mutex);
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
      case VUNT_CMD_CORE_REQUEST:
        std::free(command->argument);
        break;
      default:
        break;
    }
    std::free(command);
    command = next;
  }
}
