#!/usr/bin/env bash
# Usage: outputfailure.sh PROGRAM CASE
# Runs the program where its output cannot be written and checks that it
# fails cleanly: exit status 1, the reason on the error stream, no closing
# line, and nothing left behind but what was there before. CASE is one of
#   directory:     a directory named CellProblem-result.vtu is in the way
#   devfull:       CellProblem-result.vtu is a link to /dev/full, so opening
#                  succeeds and writing fails
#   fullfs:        the run's directory is on a full file system, once empty
#                  and once with an older result (needs root to mount)
#   unwritable:    the program runs as user nobody in root's directory, once
#                  with an older result and once with a file that nobody may
#                  write, which is then written in place (needs root)
#   stdout-full:   standard output is /dev/full
#   stdout-closed: standard output is closed
# Exits 77 (skipped) where the case cannot be set up on this machine.
set -euo pipefail

if [ "$#" -ne 2 ]; then
  echo "Usage: $0 PROGRAM CASE" >&2
  exit 2
fi

program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
case="$2"
result=CellProblem-result.vtu

work="$(mktemp -d)"
mnt=""
cleanup() {
  # Open MPI's helper process can hold the run's directory for a moment
  if [ -n "$mnt" ] && mountpoint -q "$mnt"; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
name=""
fail() {
  echo "FAIL [$case${name:+/$name}]: $*" >&2
  failures=$((failures + 1))
}
skip() {
  echo "SKIP [$case]: $*"
  exit 77
}

# What a directory holds: every entry with its type, mode and link target,
# and the checksum of every regular file
snapshot() {
  (cd "$1" && find . -mindepth 1 -printf '%P %y %m %l\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

# Run the program in the directory $dir, through the command RUNNER if
# given, and check that it fails on the result file for REASON and leaves
# the directory as it was; "with" when the writer's own line that it could
# not open the file comes first on the error stream.
#   failsOnResult NAME REASON with|without [RUNNER...]
failsOnResult() {
  name="$1"
  local reason="$2" writerLine="$3"
  shift 3
  local before failuresBefore="$failures"
  before="$(snapshot "$dir")"

  local status=0
  (cd "$dir" && "$@" "$program" >"$work/$name.stdout" 2>"$work/$name.stderr") || status=$?

  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  grep -q '^=== Dune::RestartedGMResSolver' "$work/$name.stdout" || fail "no solver report: the run did not get as far as the write"
  grep -q '^wrote data to file' "$work/$name.stdout" && fail "closing line printed"

  local lines=1
  if [ "$writerLine" = with ]; then
    lines=2
    [ "$(sed -n 1p "$work/$name.stderr")" = "Filename: $result could not be opened" ] \
      || fail "first line on the error stream is not the writer's"
  fi
  [ "$(wc -l <"$work/$name.stderr")" -eq "$lines" ] || fail "not $lines line(s) on the error stream"
  local last
  last="$(tail -n 1 "$work/$name.stderr")"
  [[ "$last" == *"$result"* && "$last" == *"$reason"* ]] || fail "last line on the error stream does not name $result and \"$reason\""

  local after
  after="$(snapshot "$dir")"
  diff -u --label before --label after <(echo "$before") <(echo "$after") >&2 \
    || fail "the run's directory changed (diff above)"

  if [ "$failures" -ne "$failuresBefore" ]; then
    echo "error stream of the run:" >&2
    cat "$work/$name.stderr" >&2
  fi
  name=""
}

# A successful run in a directory of its own, for the file it writes
reference() {
  mkdir "$work/reference"
  (cd "$work/reference" && "$program" >/dev/null)
}

dir="$work/run"
mkdir "$dir"

case "$case" in
  directory)
    mkdir "$dir/$result"
    failsOnResult directory "Is a directory" with
    ;;

  devfull)
    ln -s /dev/full "$dir/$result"
    failsOnResult devfull "No space left on device" without
    ;;

  fullfs)
    [ "$(id -u)" -eq 0 ] || skip "mounting a small file system needs root"
    mkdir "$work/mnt"
    mount -t tmpfs -o size=64k tmpfs "$work/mnt" 2>"$work/mount.stderr" \
      || skip "mount refused: $(cat "$work/mount.stderr")"
    mnt="$work/mnt"

    # One empty directory and one with an older result, then fill the rest
    mkdir "$mnt/empty" "$mnt/older"
    (cd "$mnt/older" && "$program" >/dev/null)
    dd if=/dev/zero of="$mnt/filler" bs=4k 2>"$work/dd.stderr" || true
    if ! grep -q "No space left on device" "$work/dd.stderr"; then
      echo "could not fill the file system: $(cat "$work/dd.stderr")" >&2
      exit 1
    fi

    for dir in "$mnt/empty" "$mnt/older"; do
      failsOnResult "$(basename "$dir")" "No space left on device" without
    done
    ;;

  unwritable)
    [ "$(id -u)" -eq 0 ] || skip "running the program as nobody needs root"

    # A copy of the program that the user nobody may run, wherever the build is
    chmod 755 "$work"
    install -m 755 "$program" "$work/dune-lorvane"
    program="$work/dune-lorvane"
    # Open MPI as nobody needs a temporary directory it may write
    asNobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env TMPDIR=/tmp)
    "${asNobody[@]}" true 2>"$work/setpriv.stderr" || skip "cannot run as nobody: $(cat "$work/setpriv.stderr")"

    # root's directory, 0755, with an older result of root's
    reference
    chmod 755 "$dir"
    install -m 644 "$work/reference/$result" "$dir/$result"
    failsOnResult older "Permission denied" with "${asNobody[@]}"

    # A file that the user nobody may write is written in place, even in root's directory
    name=writable
    echo "stale content of an earlier run" >"$dir/$result"
    chmod 666 "$dir/$result"
    status=0
    (cd "$dir" && "${asNobody[@]}" "$program" >"$work/$name.stdout" 2>"$work/$name.stderr") || status=$?
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0: $(cat "$work/$name.stderr")"
    cmp -s "$dir/$result" "$work/reference/$result" || fail "$result not written in place"
    [ "$(ls -A "$dir")" = "$result" ] || fail "other files left: $(ls -A "$dir")"
    ;;

  stdout-full | stdout-closed)
    reference
    status=0
    if [ "$case" = stdout-full ]; then
      reason="No space left on device"
      (cd "$dir" && "$program" >/dev/full 2>"$work/stderr") || status=$?
    else
      reason="Bad file descriptor"
      (cd "$dir" && "$program" >&- 2>"$work/stderr") || status=$?
    fi

    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "not one line on the error stream"
    grep -q "standard output.*$reason" "$work/stderr" || fail "error stream does not say that standard output failed with \"$reason\""
    # The result file was written before and stays
    [ "$(ls -A "$dir")" = "$result" ] || fail "not just $result in the run's directory: $(ls -A "$dir")"
    cmp -s "$dir/$result" "$work/reference/$result" || fail "$result differs from that of a successful run"
    [ "$failures" -eq 0 ] || cat "$work/stderr" >&2
    ;;

  *)
    echo "Usage: $0 PROGRAM CASE (unknown case $case)" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "failure to write reported as expected"
