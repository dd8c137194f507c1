#!/usr/bin/env bash
# Usage: outputfailure.sh PROGRAM
# Runs the program where its result file cannot be written and checks that
# it fails cleanly: exit status 1, a reason on the error stream, and no
# closing line on standard output.
#   unopenable:  a directory named CellProblem-result.vtu is in the way
#   write error: CellProblem-result.vtu is a link to /dev/full, so opening
#                succeeds and writing fails
set -euo pipefail

if [ "$#" -ne 1 ]; then
  echo "Usage: $0 PROGRAM" >&2
  exit 2
fi

program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL [$1]: $2" >&2
  failures=$((failures + 1))
}

# Run the program in its own directory, prepared by a command: run NAME COMMAND...
run() {
  local name="$1"
  shift
  dir="$work/$name"
  mkdir "$dir"
  (cd "$dir" && "$@")

  local status=0
  (cd "$dir" && "$program" >stdout 2>stderr) || status=$?

  [ "$status" -eq 1 ] || fail "$name" "exit status $status, expected 1"
  grep -q '^wrote data to file' "$dir/stdout" && fail "$name" "closing line printed"
  # The run got as far as the write
  grep -q '^=== Dune::RestartedGMResSolver' "$dir/stdout" || fail "$name" "no solver report"
  grep -q 'terminate called' "$dir/stderr" && fail "$name" "the runtime's terminate message"
  [ -s "$dir/stderr" ] || fail "$name" "no reason on the error stream"
  return 0
}

run unopenable mkdir CellProblem-result.vtu
# The writer's own line, then the exception's text on one more line
[ "$(sed -n 1p "$dir/stderr")" = "Filename: CellProblem-result.vtu could not be opened" ] \
  || fail unopenable "first line on the error stream: $(sed -n 1p "$dir/stderr")"
[ "$(wc -l <"$dir/stderr")" -eq 2 ] || fail unopenable "$(wc -l <"$dir/stderr") lines on the error stream, expected 2"
[ -n "$(sed -n 2p "$dir/stderr")" ] || fail unopenable "empty exception text"
[ -d "$dir/CellProblem-result.vtu" ] || fail unopenable "the directory in the way was replaced"

run write-error ln -s /dev/full CellProblem-result.vtu

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  cat "$work"/*/stderr >&2
  exit 1
fi
echo "failures to write reported as expected"
