#!/usr/bin/env bash
# Runs the example host program (build/examples/qora_example_host):
#
#   run-example.sh [PROFILE.json [ANSWERS.json]] [more options of qora_example_host]
#
# With a profile it runs the example against that profile's gateway (a profile may also name an
# HTTP proxy and a trust root: see examples/example_profile.h). Without one it starts the
# local test gateway with the demo scenario (examples/demo_scenario.json) and a demo user, writes
# that user's answers from the gateway's fixtures, runs the example against it (log in, log off,
# end the SDK) and stops the gateway at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

host=${QORA_EXAMPLE_HOST:-build/examples/qora_example_host}
if [ ! -x "$host" ]; then
  echo "run-example.sh: $host is not built (bash scripts/build.sh builds it)" >&2
  exit 1
fi

if [ $# -ge 1 ] && [ "${1#-}" = "$1" ]; then
  profile=$1
  shift
  answers=()
  if [ $# -ge 1 ] && [ "${1#-}" = "$1" ]; then
    answers=(--answers "$1")
    shift
  fi
  exec "$host" --profile "$profile" "${answers[@]}" "$@"
fi

work=$(mktemp -d)
gateway_pid=""
stop_gateway() {
  if [ -n "$gateway_pid" ] && kill -0 "$gateway_pid" 2>/dev/null; then
    kill -TERM "$gateway_pid" 2>/dev/null || true
    wait "$gateway_pid" 2>/dev/null || true
  fi
  gateway_pid=""
  rm -rf "$work"
}
trap stop_gateway EXIT

user=${QORA_DEMO_USER:-alice}
/usr/bin/python3 tests/testgateway/run_gateway.py serve --scenario examples/demo_scenario.json \
  --users "$user" --profile-out "$work/profile.json" --ignore-stdin \
  >"$work/gateway.out" 2>"$work/gateway.err" &
gateway_pid=$!

# The gateway prints one line once it listens (its fixtures first: slow on a busy machine).
for _ in $(seq 1 1200); do
  if [ -s "$work/gateway.out" ] || ! kill -0 "$gateway_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if ! [ -s "$work/gateway.out" ]; then
  echo "run-example.sh: the test gateway did not start:" >&2
  cat "$work/gateway.err" >&2
  exit 1
fi

# The demo user's answers, from the fixtures the gateway generated for it.
/usr/bin/python3 - "$work/gateway.out" "$work/answers.json" "$user" <<'PY'
import json, os, sys
listening = json.loads(open(sys.argv[1]).readline())
users = json.load(open(os.path.join(listening["fixtures"], "users.json")))
me = users[sys.argv[3]]
answers = {
    "user": sys.argv[3],
    "password": me.get("password", ""),
    "activation_code": me.get("activation_code", ""),
    "device_name": "Example host",
    "secret_answers": {qa["question"]: qa["answer"] for qa in me.get("secqa", [])},
}
json.dump(answers, open(sys.argv[2], "w"))
print("run-example.sh: test gateway on %s:%s, demo user %s" % (listening["host"], listening["port"], sys.argv[3]))
PY

mkdir -p "$work/data"
set +e
"$host" --profile "$work/profile.json" --answers "$work/answers.json" --data-dir "$work/data" "$@"
rc=$?
set -e
exit $rc
