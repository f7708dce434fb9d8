// The desktop user on whose behalf the program runs. The program itself may run as root (it
// was relaunched through polkit or sudo); whatever it starts for the user (links, downloads,
// external applications, the desktop's proxy settings) runs as this user instead.
//
// Who it is: when the process is not root, simply the current user. When root: the user of
// PKEXEC_UID, else of SUDO_UID, else the user named by LOGNAME, else root itself. The first of
// these that is set decides: a set value that names no user is an error, never a silent fall
// back to root.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct InvokingUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
  std::string shell;
  std::vector<gid_t> groups;  // supplementary groups, from the group database
  // True when the process must change identity to act as this user (it is root and the user
  // is someone else).
  bool switch_needed = false;
};

// An environment as NAME=VALUE entries.
using EnvEntries = std::vector<std::string>;

// The process's own environment, read at the time of the call.
EnvEntries platform_process_environment();

// The value of NAME among the entries; false when absent.
bool platform_env_entry(const EnvEntries& entries, const std::string& name, std::string* value);

// The invoking user for a process whose effective uid is euid and whose environment is env.
// False with a reason in *error when the deciding variable names no user.
bool platform_resolve_invoking_user(uid_t euid, const EnvEntries& env, InvokingUser* out,
                                    std::string* error);

// The invoking user of this process (geteuid and the process environment).
bool platform_invoking_user(InvokingUser* out, std::string* error);

// The environment given to a program started as the user, built from the process's
// environment env. Without a switch: env as it is. With a switch a fresh one: HOME, USER,
// LOGNAME and SHELL of the user, PATH (the process's, else a standard one), the session
// variables DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS
// and the locale (LANG, LANGUAGE, LC_*) when the process has them. XDG_RUNTIME_DIR defaults to
// /run/user/<uid> and the session bus to its "bus" socket when those exist.
// Entries of extra replace or add variables in both cases.
EnvEntries platform_user_environment(const InvokingUser& user, const EnvEntries& env,
                                     const EnvEntries& extra = {});
