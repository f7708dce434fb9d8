# Sourced by run.sh and run-example.sh: starts the local test gateway with the demo scenario
# (examples/demo_scenario.json) and one demo user, and stops it again when the script ends.
#
#   start_demo_gateway WORKDIR USER
#
# sets: demo_profile (the connection profile for it), demo_fixtures (its fixture folder, with
# users.json), demo_host and demo_port. The gateway's output goes to WORKDIR/gateway.{out,err}.

demo_gateway_pid=""

stop_demo_gateway() {
  if [ -n "$demo_gateway_pid" ] && kill -0 "$demo_gateway_pid" 2>/dev/null; then
    kill -TERM "$demo_gateway_pid" 2>/dev/null || true
    wait "$demo_gateway_pid" 2>/dev/null || true
  fi
  demo_gateway_pid=""
}

start_demo_gateway() {
  local work=$1 user=$2
  /usr/bin/python3 tests/testgateway/run_gateway.py serve --scenario examples/demo_scenario.json \
    --users "$user" --profile-out "$work/profile.json" --ignore-stdin \
    >"$work/gateway.out" 2>"$work/gateway.err" &
  demo_gateway_pid=$!

  # The gateway prints one line once it listens (its fixtures first: slow on a busy machine).
  for _ in $(seq 1 1200); do
    if [ -s "$work/gateway.out" ] || ! kill -0 "$demo_gateway_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if ! [ -s "$work/gateway.out" ]; then
    echo "the test gateway did not start:" >&2
    cat "$work/gateway.err" >&2
    return 1
  fi
  demo_profile="$work/profile.json"
  read -r demo_host demo_port demo_fixtures < <(/usr/bin/python3 -c '
import json, sys
line = json.loads(open(sys.argv[1]).readline())
print(line["host"], line["port"], line["fixtures"])' "$work/gateway.out")
}

# The demo user's secrets from the gateway's fixtures, as "FIELD VALUE" lines.
demo_user_secret() {
  /usr/bin/python3 -c '
import json, os, sys
users = json.load(open(os.path.join(sys.argv[1], "users.json")))
print(users[sys.argv[2]].get(sys.argv[3], ""))' "$demo_fixtures" "$1" "$2"
}
