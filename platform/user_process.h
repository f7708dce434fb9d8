// Starting programs as the invoking user (platform/invoking_user.h): always an argument vector
// handed to execve, never a shell, so no text of a path, URL or setting can change what runs.
// The child gets the user's uid, gid and supplementary groups (when the process must switch),
// standard input from /dev/null, default signal handling and none of our other open files.
// A switched child starts in the user's home folder (unless told otherwise) with umask 022.
#pragma once

#include "platform/invoking_user.h"

#include <cstddef>
#include <string>
#include <vector>

struct ProcessSpec {
  // argv[0] is the program: a path, or a name looked up on the PATH of env (absolute folders
  // only).
  std::vector<std::string> argv;
  EnvEntries env;
  std::string working_dir;  // empty: the user's home when switching, else ours
};

struct StartResult {
  bool started = false;
  std::string error;  // why not, when not started
};

// Starts steps[0] detached (double fork, its own session; we never wait for it). With more
// than one step, the steps run in order as the user, each waited for, until one exits with 0;
// the last is not waited for. Reports whether the program (or, for a sequence, the
// sequence's process as the user) could be started: a program that is not found, not
// executable, or a user that cannot be taken is an error.
StartResult platform_start_detached(const InvokingUser& user, const std::vector<ProcessSpec>& steps);

struct RunResult {
  bool ran = false;         // the program was started
  bool timed_out = false;   // it was killed after the time limit
  int exit_code = -1;       // its exit status, or -1 when killed by a signal or never started
  std::string out;          // its standard output (at most max_output bytes are kept)
  std::string err;          // its standard error (likewise)
  std::string error;        // why it did not run
};

// Runs spec as the user and waits for it, at most timeout_ms (then it is killed); a negative
// timeout_ms waits until it ends.
RunResult platform_run_as_user(const InvokingUser& user, const ProcessSpec& spec, int timeout_ms,
                               size_t max_output = 1 << 20);

// The absolute path of program: itself when it holds a "/", else the first executable file of
// that name in the absolute folders of path_list (":"-separated). Empty when none.
std::string platform_find_program(const std::string& program, const std::string& path_list);
