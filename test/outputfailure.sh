#!/usr/bin/env bash
# Usage: outputfailure.sh PROGRAM CASE
# Runs the program where its output cannot be written and checks that it
# fails cleanly: exit status 1, the reason on the error stream, no closing
# line, and nothing left behind but what was there before; or where the
# result file cannot simply be replaced, and checks that it is written all
# the same, in the right place and with the right attributes. CASE is one of
#   directory:     a directory named CellProblem-result.vtu is in the way
#   devfull:       CellProblem-result.vtu is a link to /dev/full, so opening
#                  succeeds and writing fails
#   fullfs:        the run's directory is on a full file system, once empty
#                  and once with an older result (needs root to mount)
#   unwritable:    the program runs as user nobody in root's directory, once
#                  with an older result and once with a file that nobody may
#                  write, which is then written in place (needs root)
#   fsync, rename: the flush to disk or the rename of the new result fails
#                  (injected with strace), with an older result in place
#   stdout-full:   standard output is /dev/full
#   stdout-closed: standard output is closed
#   stdout-eio:    one write to standard output fails (injected with strace)
# and, where the run must succeed:
#   attributes:    an older result of another owner and group, mode 0640,
#                  keeps them; new files follow the umask (needs root)
#   link:          CellProblem-result.vtu links to a file elsewhere
#   bindmount:     CellProblem-result.vtu is a file mounted on its own
#                  (needs root to mount)
#   sticky:        nobody writes another user's file in a sticky directory
#                  (needs root)
#   chmod-refused: the file system refuses to set modes (injected with strace)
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
mounts=()
cleanup() {
  # Open MPI's helper process can hold the run's directory for a moment
  local mount
  for mount in "${mounts[@]}"; do
    umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true
  done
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

# Run the program in the directory $dir, through the command RUNNER if
# given, and check that it succeeds, that FILE then holds the result of the
# reference run and that the directory holds nothing but what it held
# before and the result, by name: writesResult NAME FILE [RUNNER...]
writesResult() {
  name="$1"
  local file="$2"
  shift 2
  local before failuresBefore="$failures"
  before="$( (ls -A "$dir" && echo "$result") | sort -u)"

  local status=0
  (cd "$dir" && "$@" "$program" >"$work/$name.stdout" 2>"$work/$name.stderr") || status=$?

  [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
  [ ! -s "$work/$name.stderr" ] || fail "output on the error stream"
  [ "$(tail -n 1 "$work/$name.stdout")" = "wrote data to file: CellProblem-result" ] || fail "no closing line"
  cmp -s "$file" "$work/reference/$result" || fail "$file does not hold the result"
  [ "$(ls -A "$dir" | sort)" = "$before" ] || fail "the run's directory holds \"$(ls -A "$dir")\", expected \"$before\""

  if [ "$failures" -ne "$failuresBefore" ]; then
    echo "error stream of the run:" >&2
    cat "$work/$name.stderr" >&2
  fi
  name=""
}

# Owner, group and mode of a file
attributes() {
  stat -c '%U %G %a' "$1"
}

# Make the program run as nobody, or skip: sets program and asNobody
runAsNobody() {
  [ "$(id -u)" -eq 0 ] || skip "running the program as nobody needs root"
  # A copy of the program that the user nobody may run, wherever the build is
  chmod 755 "$work"
  install -m 755 "$program" "$work/dune-lorvane"
  program="$work/dune-lorvane"
  # Open MPI as nobody needs a temporary directory it may write
  asNobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups env TMPDIR=/tmp)
  "${asNobody[@]}" true 2>"$work/setpriv.stderr" || skip "cannot run as nobody: $(cat "$work/setpriv.stderr")"
}

# Make system calls fail with strace, or skip: sets injectFailure to the
# command that runs a program with the strace options given after it
needStrace() {
  command -v strace >/dev/null || skip "strace is not installed"
  strace -o /dev/null true 2>"$work/strace.stderr" || skip "strace cannot trace here: $(cat "$work/strace.stderr")"
  injectFailure=(strace -o /dev/null)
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
    mounts+=("$mnt")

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
    runAsNobody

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

  fsync | rename)
    needStrace
    echo "an older result" >"$dir/$result"
    failsOnResult "$case" "Input/output error" without \
      "${injectFailure[@]}" -e trace="$case" -e inject="$case":error=EIO
    ;;

  stdout-full | stdout-closed | stdout-eio)
    reference
    status=0
    case "$case" in
      stdout-full)
        reason="No space left on device"
        (cd "$dir" && "$program" >/dev/full 2>"$work/stderr") || status=$?
        ;;
      stdout-closed)
        reason="Bad file descriptor"
        (cd "$dir" && "$program" >&- 2>"$work/stderr") || status=$?
        ;;
      stdout-eio)
        # Only the first write fails; the later ones would succeed
        needStrace
        reason="Input/output error"
        (cd "$dir" && "${injectFailure[@]}" -P "$work/stdout" -e trace=write -e inject=write:error=EIO:when=1 \
           "$program" >"$work/stdout" 2>"$work/stderr") || status=$?
        grep -q '^wrote data to file' "$work/stdout" && fail "closing line printed"
        ;;
    esac

    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "not one line on the error stream"
    grep -q "standard output.*$reason" "$work/stderr" || fail "error stream does not say that standard output failed with \"$reason\""
    # The result file was written before and stays
    [ "$(ls -A "$dir")" = "$result" ] || fail "not just $result in the run's directory: $(ls -A "$dir")"
    cmp -s "$dir/$result" "$work/reference/$result" || fail "$result differs from that of a successful run"
    [ "$failures" -eq 0 ] || cat "$work/stderr" >&2
    ;;

  attributes)
    [ "$(id -u)" -eq 0 ] || skip "giving a file another owner needs root"
    reference

    # An older result of nobody's, of the group users, mode 0640
    echo "an older result" >"$dir/$result"
    chown nobody:users "$dir/$result"
    chmod 640 "$dir/$result"
    writesResult older "$dir/$result"
    [ "$(attributes "$dir/$result")" = "nobody users 640" ] \
      || fail "older result now $(attributes "$dir/$result"), expected nobody users 640"

    # New files under umasks other than the usual one
    for row in "077 600" "000 666" "027 640"; do
      read -r mask mode <<<"$row"
      rm "$dir/$result"
      writesResult "umask-$mask" "$dir/$result" sh -c "umask $mask && exec \"\$0\""
      [ "$(stat -c %a "$dir/$result")" = "$mode" ] \
        || fail "new file under umask $mask has mode $(stat -c %a "$dir/$result"), expected $mode"
    done
    ;;

  link)
    reference
    mkdir "$work/elsewhere"
    echo "an older result" >"$work/elsewhere/target.vtu"
    ln -s "$work/elsewhere/target.vtu" "$dir/$result"
    writesResult link "$work/elsewhere/target.vtu"
    [ "$(readlink "$dir/$result")" = "$work/elsewhere/target.vtu" ] || fail "$result is no longer the link"
    [ "$(ls -A "$work/elsewhere")" = target.vtu ] || fail "other files beside the target: $(ls -A "$work/elsewhere")"
    ;;

  bindmount)
    [ "$(id -u)" -eq 0 ] || skip "mounting a file needs root"
    reference
    echo "an older result" >"$work/volume.vtu"
    touch "$dir/$result"
    mount --bind "$work/volume.vtu" "$dir/$result" 2>"$work/mount.stderr" \
      || skip "mount refused: $(cat "$work/mount.stderr")"
    mounts+=("$dir/$result")
    writesResult bindmount "$work/volume.vtu"
    ;;

  sticky)
    runAsNobody
    reference
    # Like /tmp: anyone may create files, only their owners remove them
    chmod 1777 "$dir"

    # Another user's files that nobody may write: one of a group that nobody
    # could give a new file, one of nobody's group, where only the rename is
    # refused
    for group in root nogroup; do
      echo "an older result" >"$dir/$result"
      chown root:"$group" "$dir/$result"
      chmod 666 "$dir/$result"
      writesResult "group-$group" "$dir/$result" "${asNobody[@]}"
      [ "$(attributes "$dir/$result")" = "root $group 666" ] \
        || fail "$result now $(attributes "$dir/$result"), expected root $group 666"
    done
    ;;

  chmod-refused)
    needStrace
    reference
    refuseModes=("${injectFailure[@]}" -e trace=fchmod -e inject=fchmod:error=EPERM)

    # A new file gets the writer's mode, an older one keeps its mode
    writesResult new "$dir/$result" sh -c "umask 022 && exec \"\$0\" \"\$@\"" "${refuseModes[@]}"
    [ "$(stat -c %a "$dir/$result")" = 644 ] || fail "new file has mode $(stat -c %a "$dir/$result"), expected 644"
    # (0640 and not the 0600 of a new temporary file: in place, not replaced)
    echo "an older result" >"$dir/$result"
    chmod 640 "$dir/$result"
    writesResult older "$dir/$result" "${refuseModes[@]}"
    [ "$(stat -c %a "$dir/$result")" = 640 ] || fail "older result has mode $(stat -c %a "$dir/$result"), expected 640"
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
