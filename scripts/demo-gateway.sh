# Sourced by run.sh and run-example.sh: starts the local test gateway with the demo scenario
# (examples/demo_scenario.json) and its demo users, and stops it again when the script ends.
#
#   start_demo_gateway WORKDIR USER
#
# makes the users alice and bob (and USER when it is another), and sets: demo_profile (the
# connection profile for it), demo_fixtures (its fixture folder, with users.json), demo_host,
# demo_port and demo_intranet_port (the local port of the demo's port forward). The gateway's
# output goes to WORKDIR/gateway.{out,err}.

demo_gateway_pid=""

stop_demo_gateway() {
  if [ -n "$demo_gateway_pid" ] && kill -0 "$demo_gateway_pid" 2>/dev/null; then
    kill -TERM "$demo_gateway_pid" 2>/dev/null || true
    wait "$demo_gateway_pid" 2>/dev/null || true
  fi
  demo_gateway_pid=""
}

start_demo_gateway() {
  local work=$1 user=$2 users=alice,bob
  case ",$users," in *",$user,"*) ;; *) users="$users,$user" ;; esac
  /usr/bin/python3 tests/testgateway/run_gateway.py serve --scenario examples/demo_scenario.json \
    --users "$users" --profile-out "$work/profile.json" --ignore-stdin \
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
  read -r demo_host demo_port demo_fixtures demo_intranet_port < <(/usr/bin/python3 -c '
import json, sys
line = json.loads(open(sys.argv[1]).readline())
print(line["host"], line["port"], line["fixtures"], line["free_ports"].get("intranet", 0))' "$work/gateway.out")
}

# One secret of a demo user from the gateway's fixtures (password, activation_code, ...).
demo_user_secret() {
  /usr/bin/python3 -c '
import json, os, sys
users = json.load(open(os.path.join(sys.argv[1], "users.json")))
print(users[sys.argv[2]].get(sys.argv[3], ""))' "$demo_fixtures" "$1" "$2"
}

# What the demo user can try, one line each.
demo_things_to_try() {
  local port=$demo_intranet_port
  case $1 in
    alice)
      cat <<EOF
  - Services (side panel): the port forward "Intranet" on port $port and the local proxy's port;
    curl http://127.0.0.1:$port/ shows the intranet page while you are logged in, and is refused after log-off
  - "Bank Portal" on the dashboard: the bank's web application in the embedded browser, through the local proxy
  - "Intranet" on the dashboard: the same intranet page in your desktop's browser
  - the bell: a payment waits for your approval (Accept asks for your password again; the answer goes out signed)
  - a notification arrives a minute after login (the bell turns red); "Notification History" lists your answers
  - "Manage Devices": this computer and your phone
  - the clock left of the bell: your time-based code
  - "Update Passcode" and "Update Secret Q&A": a new password (eight characters or more, with a digit and a capital letter) and a new secret question
  - the power button (top right): log off; QORA_DEMO_USER=bob bash scripts/run.sh enrols a new device
EOF
      ;;
    bob)
      cat <<EOF
  - bob logs in on a new device: after his password the client asks for the activation code above, then a name for this computer
  - then the same dashboard as alice's (without her notifications and her phone)
EOF
      ;;
  esac
}
