// Starts the running executable again with administrator rights, through polkit's pkexec.
#pragma once

#include <QStringList>

class AdminAuthorization {
 public:
  AdminAuthorization() = delete;

  // Starts `pkexec <this executable> --display=... <arguments...>` detached, as an argument
  // vector (no shell). pkexec runs the program itself, so the polkit action installed with it
  // (its exec.path names the installed program) lets an administrator write rules for this
  // program alone. The display and session variables (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY,
  // XDG_RUNTIME_DIR, LOGNAME) that are set travel as options of the program, since pkexec
  // clears the environment. True when pkexec started; false when it is not installed or could
  // not start (the reason goes to stderr). Does not wait: pkexec asks for the password itself.
  static bool execute(const QStringList& arguments);

  // The argument vector given to pkexec (after its own name), for the executable's absolute path.
  static QStringList pkexecArguments(const QString& executable, const QStringList& arguments);
};
