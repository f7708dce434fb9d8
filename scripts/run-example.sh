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
. scripts/demo-gateway.sh
trap 'stop_demo_gateway; rm -rf "$work"' EXIT

user=${QORA_DEMO_USER:-alice}
start_demo_gateway "$work" "$user"

# The demo user's answers, from the fixtures the gateway generated for it.
/usr/bin/python3 - "$demo_fixtures" "$work/answers.json" "$user" <<'PY'
import json, os, sys
users = json.load(open(os.path.join(sys.argv[1], "users.json")))
me = users[sys.argv[3]]
answers = {
    "user": sys.argv[3],
    "password": me.get("password", ""),
    "activation_code": me.get("activation_code", ""),
    "device_name": "Example host",
    "secret_answers": {qa["question"]: qa["answer"] for qa in me.get("secqa", [])},
}
json.dump(answers, open(sys.argv[2], "w"))
PY
echo "run-example.sh: test gateway on $demo_host:$demo_port, demo user $user"

mkdir -p "$work/data"
set +e
"$host" --profile "$demo_profile" --answers "$work/answers.json" --data-dir "$work/data" "$@"
rc=$?
set -e
exit $rc
