#!/usr/bin/env bash
# Usage: runprogram.sh PROGRAM EXPECTED-OUTPUT
# Runs the program in a fresh directory, once without and once with extra
# arguments, and checks each run: exit status 0, nothing on the error
# stream, and standard output equal, line for line, to EXPECTED-OUTPUT.
# The solver's timings (T=..., TIT=...) differ from run to run and are
# compared as "*".
set -euo pipefail

if [ "$#" -ne 2 ]; then
  echo "Usage: $0 PROGRAM EXPECTED-OUTPUT" >&2
  exit 2
fi

program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
expected="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0

# Run the program in its own directory: run NAME [ARGUMENT...]
run() {
  local name="$1"
  shift
  # The captured streams stay outside the directory the program runs in
  local dir="$work/$name"
  local out="$work/$name.stdout"
  local err="$work/$name.stderr"
  mkdir "$dir"

  local status=0
  (cd "$dir" && "$program" "$@" >"$out.raw" 2>"$err") || status=$?
  sed -E 's/T=[^,]*, TIT=[^,]*/T=*, TIT=*/' "$out.raw" >"$out"

  if [ "$status" -ne 0 ]; then
    echo "FAIL [$name]: exit status $status, expected 0" >&2
    failures=$((failures + 1))
  fi
  if [ -s "$err" ]; then
    echo "FAIL [$name]: output on the error stream:" >&2
    cat "$err" >&2
    failures=$((failures + 1))
  fi
  if ! diff -u --label expected --label "stdout [$name]" "$expected" "$out" >&2; then
    echo "FAIL [$name]: standard output differs from $expected (diff above)" >&2
    failures=$((failures + 1))
  fi
}

run plain
# Extra arguments reach only MPI initialisation and change nothing
run arguments foo --bar 3

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "program output as expected"
