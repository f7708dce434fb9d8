#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests, the benchmarks and the
# program itself need. Safe to run again: apt skips what is already installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev lld
  # core libraries
  libssl-dev openssl libevent-dev libc-ares-dev libjson-c-dev libhttp-parser-dev
  libsqlite3-dev sqlite3 libkrb5-dev zlib1g-dev
  # application
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools qtwebengine5-dev libqt5webchannel5-dev
  libqt5svg5-dev libquazip1-qt5-dev libx11-dev libgl-dev
  fonts-roboto-unhinted fonts-font-awesome
  # the desktop user's session: credential store, proxy settings, opening and showing files
  libsecret-1-dev gsettings-desktop-schemas libglib2.0-bin dbus-bin dbus-daemon xdg-utils
  # the launcher asks for administrator rights through pkexec and the program's own polkit action
  pkexec polkitd
  # tests and their peers
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-cryptography
  # a temporary NSS store that makes the web engine trust the tests' own CA
  libnss3-tools
  gnome-keyring
  xvfb xauth xdotool squid tinyproxy apache2-utils curl socat iproute2 procps dnsmasq-base
  # the application's benchmark presses the keys it times itself (XTest); the end-to-end drivers
  # ask windows to close over xcb (also pulled in by libx11-dev, named here because they include it)
  libxtst-dev libxcb1-dev
  krb5-kdc krb5-admin-server krb5-user apache2 libapache2-mod-auth-gssapi nginx-light
  # the locales some tests switch to (generate_locales below)
  locales
  # the benchmarks: ssh -L through an sshd of their own as the port forward's reference, and the
  # plot of the summary
  openssh-client openssh-server python3-matplotlib
)

# Generates the locales that tests switch to (a user's locale whose upper-casing of "i" differs)
# when they are missing; the package installs none by itself.
generate_locales() {
  local sudo="" locale
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  for locale in en_US tr_TR; do
    if ! locale -a 2>/dev/null | grep -qx "$locale.utf8"; then
      $sudo localedef -i "$locale" -c -f UTF-8 -A /usr/share/locale/locale.alias "$locale.UTF-8"
    fi
  done
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: everything is installed"
  generate_locales
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
# squid, tinyproxy, apache2, nginx and the KDC start themselves as services on installation; the
# tests start their own instances.
for service in squid tinyproxy apache2 nginx krb5-kdc krb5-admin-server; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$service" 2>/dev/null; then
    $SUDO systemctl stop "$service" || true
  fi
done
generate_locales
# So does the ssh server, but one that ran before may be how people reach this machine: only the
# one this run installed is stopped (the benchmark starts an sshd of its own).
if [[ " ${missing[*]} " == *" openssh-server "* ]] && command -v systemctl >/dev/null 2>&1 &&
   systemctl is-active --quiet ssh 2>/dev/null; then
  $SUDO systemctl stop ssh || true
fi
