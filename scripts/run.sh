#!/usr/bin/env bash
# Installs what is missing, builds, and starts the client against a local test gateway with a
# demo profile when no profile is given: run.sh [profile.json]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

host=build/examples/qora_example_host
if [ ! -x "$host" ]; then
  echo "run.sh: the client program is not part of the build yet; only the core libraries and"
  echo "their tests are built so far (bash scripts/test.sh runs them)."
  exit 0
fi
exec bash scripts/run-example.sh "$@"
