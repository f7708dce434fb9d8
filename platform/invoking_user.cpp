/*
 * Decides which user the program acts for and builds the environment for programs started as that
 * user. Resolution takes the effective uid and an environment as arguments and consults the user
 * and group databases; a thin wrapper supplies the values of the running process. The resulting
 * switch_needed flag then drives the environment builder: it either passes the existing entries on
 * or assembles a fresh set. Nothing is cached between calls.
 */
#include "platform/invoking_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

const char kStandardPath[] = "/usr/local/bin:/usr/bin:/bin";

// Variables of the desktop session that a program of the user needs to reach its display,
// its session bus and its language.
const char* const kForwarded[] = {
    "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_TIME", "LC_NUMERIC",
    "LC_COLLATE", "LC_MONETARY", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE",
    "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

bool fill_from_passwd(const struct passwd* pw, InvokingUser* out) {
  // The lookups succeed with a null entry when the user does not exist, so this is the "no such
  // user" case.
  if (!pw) return false;
  out->uid = pw->pw_uid;
  out->gid = pw->pw_gid;
  // A std::string must not be built from a null pointer, hence the empty text for missing fields.
  out->name = pw->pw_name ? pw->pw_name : "";
  out->home = pw->pw_dir ? pw->pw_dir : "";
  out->shell = pw->pw_shell ? pw->pw_shell : "";
  return true;
}

bool lookup_uid(uid_t uid, InvokingUser* out) {
  struct passwd pw;
  struct passwd* found = nullptr;
  // The strings of the found entry point into this buffer, so they are copied into *out before it
  // goes out of scope.
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0) return false;
  return fill_from_passwd(found, out);
}

bool lookup_name(const std::string& name, InvokingUser* out) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0) return false;
  return fill_from_passwd(found, out);
}

std::vector<gid_t> groups_of(const std::string& name, gid_t gid) {
  int count = 32;
  std::vector<gid_t> groups(count);
  // When the array is too small, the call fails and stores the needed size in count, so a user in
  // 40 groups is served by the second try. If that fails too, only the primary group is returned.
  if (getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) {
    groups.resize(count);
    if (getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) return {gid};
  }
  groups.resize(count);
  return groups;
}

// A uid written as decimal digits only (no sign, no blanks), below the "no user" value.
bool parse_uid(const std::string& text, uid_t* uid) {
  // The largest 32-bit uid has ten digits; the limit also keeps the 64-bit sum below from
  // overflowing.
  if (text.empty() || text.size() > 10) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // 4294967295 is (uid_t)-1, which system calls treat as "no user" or "leave unchanged", so it is
  // not accepted as an id.
  if (value >= static_cast<uid_t>(-1)) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

bool is_socket(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool is_dir_owned_by(const std::string& path, uid_t uid) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

void put_entry(EnvEntries* entries, const std::string& name, const std::string& value) {
  // The "=" belongs to the prefix, so PATH does not match an entry such as PATHEXT=x.
  const std::string prefix = name + "=";
  for (auto& entry : *entries) {
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      entry = prefix + value;
      return;
    }
  }
  entries->push_back(prefix + value);
}

}  // namespace

EnvEntries platform_process_environment() {
  EnvEntries entries;
  // environ itself can be null, for example after clearenv.
  for (char** at = environ; at && *at; ++at) entries.emplace_back(*at);
  return entries;
}

bool platform_env_entry(const EnvEntries& entries, const std::string& name, std::string* value) {
  const std::string prefix = name + "=";
  for (const auto& entry : entries) {
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      if (value) *value = entry.substr(prefix.size());
      return true;
    }
  }
  return false;
}

bool platform_resolve_invoking_user(uid_t euid, const EnvEntries& env, InvokingUser* out,
                                    std::string* error) {
  InvokingUser user;
  if (euid != 0) {
    // Not privileged: whatever we start runs as we do.
    if (!lookup_uid(euid, &user)) {
      // A uid without a database entry, as is common in containers, still gets a usable identity
      // from the process and its environment.
      user.uid = euid;
      user.gid = getegid();
      platform_env_entry(env, "USER", &user.name);
      platform_env_entry(env, "HOME", &user.home);
    }
    user.switch_needed = false;
    *out = user;
    return true;
  }

  // An empty variable counts as unset and the next one is tried, but a malformed or unknown id
  // ends the search with an error.
  for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
    std::string text;
    if (!platform_env_entry(env, variable, &text) || text.empty()) continue;
    uid_t uid = 0;
    if (!parse_uid(text, &uid)) {
      if (error) *error = std::string(variable) + " is not a user id: \"" + text + "\"";
      return false;
    }
    if (!lookup_uid(uid, &user)) {
      if (error) *error = std::string(variable) + " names no known user: " + text;
      return false;
    }
    user.groups = groups_of(user.name, user.gid);
    // Root that was relaunched by root stays as it is; any other id requires a change of identity.
    user.switch_needed = user.uid != 0;
    *out = user;
    return true;
  }

  std::string login;
  if (platform_env_entry(env, "LOGNAME", &login) && !login.empty()) {
    if (!lookup_name(login, &user)) {
      if (error) *error = "LOGNAME names no known user: \"" + login + "\"";
      return false;
    }
  } else if (!lookup_uid(0, &user)) {
    // Even without a database entry for uid 0, root gets a name and a home; the uid and gid keep
    // their default of 0.
    user = InvokingUser();
    user.name = "root";
    user.home = "/root";
  }
  user.groups = groups_of(user.name, user.gid);
  user.switch_needed = user.uid != 0;
  *out = user;
  return true;
}

bool platform_invoking_user(InvokingUser* out, std::string* error) {
  return platform_resolve_invoking_user(geteuid(), platform_process_environment(), out, error);
}

EnvEntries platform_user_environment(const InvokingUser& user, const EnvEntries& env,
                                     const EnvEntries& extra) {
  // With a switch the result starts empty, so variables of the root process outside the chosen set
  // are not passed on to the user's programs.
  EnvEntries result;
  if (!user.switch_needed) {
    result = env;
  } else {
    // The identity variables come from the user's record, not from env, where they may still
    // describe root.
    put_entry(&result, "HOME", user.home.empty() ? "/" : user.home);
    put_entry(&result, "USER", user.name);
    put_entry(&result, "LOGNAME", user.name);
    put_entry(&result, "SHELL", user.shell.empty() ? "/bin/sh" : user.shell);
    std::string path;
    put_entry(&result, "PATH",
              platform_env_entry(env, "PATH", &path) && !path.empty() ? path : kStandardPath);
    for (const char* name : kForwarded) {
      std::string value;
      if (platform_env_entry(env, name, &value)) put_entry(&result, name, value);
    }
    std::string runtime;
    // An empty value counts as missing. For uid 1000 the candidate is /run/user/1000, used only if
    // it is a directory owned by that user.
    if (!platform_env_entry(result, "XDG_RUNTIME_DIR", &runtime) || runtime.empty()) {
      const std::string candidate = "/run/user/" + std::to_string(user.uid);
      if (is_dir_owned_by(candidate, user.uid)) {
        runtime = candidate;
        put_entry(&result, "XDG_RUNTIME_DIR", runtime);
      }
    }
    std::string bus;
    // This must follow the runtime directory step, whose result it uses: with /run/user/1000 and a
    // socket there, the address becomes unix:path=/run/user/1000/bus.
    if ((!platform_env_entry(result, "DBUS_SESSION_BUS_ADDRESS", &bus) || bus.empty()) &&
        !runtime.empty() && is_socket(runtime + "/bus")) {
      put_entry(&result, "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
    }
  }
  // Applied last so that extra entries override everything above. The split is at the first "=",
  // so "A=b=c" sets A to "b=c"; entries without a name or "=" are skipped.
  for (const auto& entry : extra) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    put_entry(&result, entry.substr(0, eq), entry.substr(eq + 1));
  }
  return result;
}
