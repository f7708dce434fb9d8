#!/bin/sh
# Runs a command on a session bus of its own with an unlocked keyring of its own (a Secret
# Service), so that tests never touch the keyring of whoever runs them. The command sees
# QORA_TEST_PRIVATE_KEYRING=1.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/qora-keyring-XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
  XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c '
  printf "%s" "keyring-of-the-test" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null ||
    { echo "cannot start gnome-keyring-daemon" >&2; exit 1; }
  QORA_TEST_PRIVATE_KEYRING=1 "$@"' sh "$@"
