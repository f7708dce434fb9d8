#!/usr/bin/env bash
# Installs what is missing, builds the client (only it: JOBS limits the parallel compile steps),
# and starts it:
#
#   run.sh                  against a local test gateway (demo scenario, demo user printed)
#   run.sh PROFILE.json     against the gateway that the connection profile names
#
# Further arguments go to qora-client. The client runs without elevation (--no-elevation) in a
# fresh application folder; without a display it runs on a virtual one (xvfb-run). It runs
# until its window is closed, or Ctrl-C. To run it elevated, see the README.
# QORA_DEMO_USER picks the demo user: alice (default) or bob, who starts on a new device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh qora-client

client=build/app/qora-client
if [ ! -x "$client" ]; then
  echo "run.sh: $client was not built" >&2
  exit 1
fi

work=$(mktemp -d)
. scripts/demo-gateway.sh
trap 'stop_demo_gateway; rm -rf "$work"' EXIT

if [ $# -ge 1 ] && [ "${1#-}" = "$1" ]; then
  profile=$(realpath "$1")
  shift
else
  user=${QORA_DEMO_USER:-alice}
  start_demo_gateway "$work" "$user"
  profile=$demo_profile
  echo "run.sh: test gateway on $demo_host:$demo_port"
  if [ "$user" = bob ]; then
    echo "run.sh: demo user: $user   password: $(demo_user_secret "$user" password)   activation code: $(demo_user_secret "$user" activation_code)"
  else
    echo "run.sh: demo user: $user   password: $(demo_user_secret "$user" password)"
  fi
  echo "run.sh: things to try once logged in:"
  demo_things_to_try "$user"
fi

app_dir="$work/app"
display=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=(xvfb-run -a -s "-screen 0 1280x1024x24")
  echo "run.sh: no display: the client runs on a virtual one (xvfb-run)"
fi
echo "run.sh: application folder $app_dir (logs in $app_dir/logs/)"
# In the foreground, so that Ctrl-C reaches the client; the gateway stops when the script ends.
set +e
"${display[@]}" "$client" --no-elevation --app-dir "$app_dir" --profile "$profile" "$@"
rc=$?
set -e
exit $rc
