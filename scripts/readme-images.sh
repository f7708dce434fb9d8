#!/usr/bin/env bash
# The pictures of README.md and of the pages in docs/ are the journey test's own
# (tests/e2e/journey_e2e_test.cpp, run by the test command against the demo scenario): it saves
# every screen it passes as build/screenshots/journey/NN-NAME.png, and README.md shows
# docs/images/NAME.png (a page in docs/ shows images/NAME.png).
#
#   readme-images.sh [BUILD]            copies each picture the pages name from BUILD (default
#                                       build) into docs/images/ and removes PNG pictures they no
#                                       longer name
#   readme-images.sh --check [BUILD]    only says whether the journey made every picture the
#                                       pages name (exit status 1 when one is missing)
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
if [ "${1:-}" = --check ]; then
  check=true
  shift
fi
shots="${1:-build}/screenshots/journey"

# README.md names docs/images/NAME.png; a page in docs/ names it as a link to images/NAME.png.
pages=(README.md)
for page in docs/*.md; do
  [ -e "$page" ] && pages+=("$page")
done
names=$( {
  grep -oh 'docs/images/[A-Za-z0-9_-]*\.png' "${pages[@]}" || true
  grep -oh '](images/[A-Za-z0-9_-]*\.png' "${pages[@]:1}" /dev/null || true
} | sed 's|.*images/||; s|\.png$||' | sort -u)
if [ -z "$names" ]; then
  echo "readme-images.sh: README.md and docs/*.md name no picture" >&2
  exit 1
fi

missing=0
for name in $names; do
  # The journey numbers its pictures in the order seen; a name it saved twice takes the last.
  found=$(find "$shots" -maxdepth 1 -name "[0-9][0-9]-$name.png" 2>/dev/null | sort | tail -n 1)
  if [ -z "$found" ]; then
    echo "readme-images.sh: the journey made no picture $name ($shots/NN-$name.png)" >&2
    missing=1
  elif ! $check; then
    cp "$found" "docs/images/$name.png"
  fi
done
if [ "$missing" -ne 0 ]; then
  echo "readme-images.sh: run the journey test first (ctest -R journey_e2e_test in $shots/../..)" >&2
  exit 1
fi
if $check; then
  echo "readme-images.sh: the journey made every picture that README.md and docs/*.md name"
  exit 0
fi

for file in docs/images/*.png; do
  [ -e "$file" ] || continue
  name=$(basename "$file" .png)
  if ! grep -qx "$name" <<<"$names"; then
    rm "$file"
  fi
done
echo "readme-images.sh: docs/images/ holds the journey's pictures of $(wc -w <<<"$names") screens"
