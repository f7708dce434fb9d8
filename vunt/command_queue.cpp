// The runtime's command queue: a mutex-guarded FIFO of commands plus a one-byte datagram that the
// sender writes to the runtime's own UDP socket on the loopback address, so that the sleeping
// loop wakes up and drains the list.
#include "vunt/vunt_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

// The command socket as senders see it; exclusive use of command_fd_lock (loop thread).
void set_command_socket(vunt_runtime_t* runtime, int fd, const sockaddr_in* addr) {
  if (runtime->command_fd_lock) {
    std::unique_lock<std::shared_mutex> guard(*runtime->command_fd_lock);
    runtime->command_fd = fd;
    if (addr) runtime->command_addr = *addr;
  } else {
    runtime->command_fd = fd;
    if (addr) runtime->command_addr = *addr;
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
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return intern_errno_to_error(errno);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t addr_len = sizeof(addr);
  // The address every wake-up datagram goes to, read once here instead of at each send.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0) {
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
  set_command_socket(runtime, fd, &addr);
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
    if (fd >= 0) intern_socket_close(fd);
  } else {
    fd = runtime->command_fd;
    runtime->command_fd = -1;
    if (fd >= 0) intern_socket_close(fd);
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

  // The list lock is held only to link the command: the loop, woken by the datagram below, must
  // not find a sender still inside the lock while it sends.
  vunt_mutex_lock(runtime->command_mutex);
  *runtime->commands_tail = command;
  runtime->commands_tail = &command->next;
  // One datagram wakes the loop for every command queued before it reads the datagram: the loop
  // drains the whole list each time.
  const bool wake = !runtime->wake_pending;
  runtime->wake_pending = true;
  vunt_mutex_unlock(runtime->command_mutex);
  if (!wake) {
    VUNT_LOG("send command (%d) queued behind a pending wake-up", static_cast<int>(type));
    return 0;
  }

  const unsigned char one = 1;
  ssize_t sent = sendto(fd, &one, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&runtime->command_addr),
                        sizeof(runtime->command_addr));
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

  // Every waiting datagram in as few calls as possible; their content is not looked at.
  constexpr int kBatch = 32;
  char scratch[kBatch][16];
  iovec iov[kBatch];
  mmsghdr msgs[kBatch];
  for (int i = 0; i < kBatch; ++i) {
    iov[i] = {scratch[i], sizeof(scratch[i])};
    std::memset(&msgs[i], 0, sizeof(msgs[i]));
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  int read_errno = 0;
  for (;;) {
    int n = recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (n == kBatch) continue;
    if (n >= 0) break;  // fewer than asked for: nothing more is waiting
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
  // Datagrams read: a command queued from now on sends its own.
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
