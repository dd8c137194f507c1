#!/usr/bin/env bash
# Usage: outputfailure.sh PROGRAM INJECTOR CASE
# Runs the program where its output cannot be written and checks that it
# fails cleanly: exit status 1, the reason on the error stream, no closing
# line, and nothing left behind but what was there before; or where the
# result file cannot simply be replaced, and checks that it is written all
# the same, in the right place and with the access it had. CASE is one of
#   directory:     a directory named CellProblem-result.vtu is in the way
#   devfull:       CellProblem-result.vtu is a link to /dev/full, so opening
#                  succeeds and writing fails
#   fullfs:        the run's directory is on a full file system, once empty
#                  and once with an older result (needs root to mount)
#   unwritable:    the program runs as user nobody in root's directory, once
#                  with an older result and once with a file that nobody may
#                  write, which is then written in place (needs root)
#   fsync, rename: the flush to disk or the rename of the new result fails
#                  (injected by preloading INJECTOR, see tempfile), with an
#                  older result in place
#   tempfile:      the temporary file is readable by no one else while it is
#                  written; the writer cannot open it, it cannot be closed,
#                  or it cannot be removed after a failure or a write in
#                  place (injected by preloading INJECTOR, the library that
#                  makes calls on files of a given name fail)
#   stdout-full:   standard output is /dev/full, buffered, unbuffered and
#                  line-buffered
#   stdout-closed: standard output, input or error closed, alone and
#                  together
#   stdout-eio:    the first or the last write to standard output fails
#                  (injected with strace)
#   stdout-pipe:   standard output is a pipe whose reader has gone, with
#                  SIGPIPE at its default and ignored
# and, where the run must succeed:
#   attributes:    older results of other owners and groups, with setuid,
#                  setgid and sticky bits, keep them; new files follow the
#                  umask (needs root)
#   acl:           an older result's access ACL is kept; under a default
#                  ACL a new result gets what a plain create gets
#   xattr:         an older result's extended attributes are kept
#   link:          CellProblem-result.vtu links to a file elsewhere or to
#                  one not yet there, has a second name, or is a FIFO
#   bindmount:     CellProblem-result.vtu is a file mounted on its own
#                  (needs root to mount)
#   sticky:        nobody writes another user's file in a sticky directory
#                  (needs root)
#   seconduser:    a user without privileges writes its own files and
#                  others' in a directory that is not sticky, and where a
#                  default ACL leaves new files without their owner's right
#                  to write (needs root)
#   refused-attributes: the file system refuses modes, ACLs or extended
#                  attributes (injected with strace)
# Exits 77 (skipped) where the case cannot be set up on this machine.
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "Usage: $0 PROGRAM INJECTOR CASE" >&2
  exit 2
fi

program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
injector="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
case="$3"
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
  ! grep -q '\.CellProblem-result-' "$work/$name.stderr" || fail "the error stream names the temporary file"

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

# Who may do what with a file: its owner, group and mode, and where the
# tools are installed its ACL and extended attributes
access() {
  attributes "$1"
  if command -v getfacl >/dev/null; then getfacl -cp "$1"; fi
  if command -v getfattr >/dev/null; then getfattr -hd -m - --absolute-names "$1" | sed '/^# file: /d'; fi
}

# Run the program as writesResult does and check that the result file in
# $dir keeps its access and was replaced by a new file or written in place,
# as PLACEMENT says: keepsAccess NAME replaced|inplace [RUNNER...]
keepsAccess() {
  local row="$1" placement="$2"
  shift 2
  local file="$dir/$result" before inode
  before="$(access "$file")"
  inode="$(stat -c %i "$file")"
  writesResult "$row" "$file" "$@"
  name="$row"
  [ "$(access "$file")" = "$before" ] ||
    fail "access changed: $(diff <(echo "$before") <(access "$file") | grep '^[<>]' | tr '\n' ' ')"
  case "$placement" in
    replaced) [ "$(stat -c %i "$file")" != "$inode" ] || fail "written in place, expected a new file" ;;
    inplace) [ "$(stat -c %i "$file")" = "$inode" ] || fail "replaced, expected it written in place" ;;
  esac
  name=""
}

# A fresh older result in $dir with the given owner:group and mode:
# olderResult OWNER:GROUP MODE
olderResult() {
  rm -f "$dir/$result"
  echo "an older result" >"$dir/$result"
  chown "$1" "$dir/$result"
  chmod "$2" "$dir/$result"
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

# Skip unless the command is installed: needTool COMMAND PACKAGE
needTool() {
  command -v "$1" >/dev/null || skip "$1 is not installed (Debian package $2)"
}

# Run a command with the calls on the temporary file that FAULTS names
# failing (see INJECTOR): injectFaults FAULTS COMMAND...
injectFaults() {
  local faults="$1"
  shift
  env LD_PRELOAD="$injector" INJECT_FAULTS="$faults" \
    INJECT_FAULTS_NAME='.CellProblem-result-??????.vtu' "$@"
}

# Run the program in $dir with standard output sent to SINK, a file, "pipe"
# (a pipe whose reader has gone, SIGPIPE ignored) or "closed" followed by
# the redirections that close it and others, through RUNNER if given, and
# check that it fails on standard output for REASON after writing the
# result file: failsOnOutput NAME SINK REASON [RUNNER...]
failsOnOutput() {
  name="$1"
  local sink="$2" reason="$3"
  shift 3
  local stderr="$work/$name.stderr" status=0
  rm -f "$dir/$result"
  case "$sink" in
    closed\ *) (cd "$dir" && eval "exec ${sink#closed }" && "$@" "$program" 2>"$stderr") || status=$? ;;
    pipe)
      rm -f "$work/fifo"
      mkfifo "$work/fifo"
      (cd "$dir" && trap '' PIPE && exec 3<>"$work/fifo" 4>"$work/fifo" 3<&- &&
        "$@" "$program" >&4 2>"$stderr") || status=$?
      ;;
    *) (cd "$dir" && "$@" "$program" >"$sink" 2>"$stderr") || status=$? ;;
  esac

  [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
  [ "$(wc -l <"$stderr")" -eq 1 ] || fail "not one line on the error stream"
  grep -q "standard output.*$reason" "$stderr" ||
    fail "error stream does not say that standard output failed with \"$reason\""
  [ ! -f "$sink" ] || ! grep -q '^wrote data to file' "$sink" || fail "closing line printed"
  # The result file was written before and stays
  [ "$(ls -A "$dir")" = "$result" ] || fail "not just $result in the run's directory: $(ls -A "$dir")"
  cmp -s "$dir/$result" "$work/reference/$result" || fail "$result differs from that of a successful run"
  [ "$failures" -eq 0 ] || cat "$stderr" >&2
  name=""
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
    echo "an older result" >"$dir/$result"
    failsOnResult "$case" "Input/output error" without injectFaults "$case":EIO
    ;;

  stdout-full)
    reference
    for row in plain "stdbuf -o0" "stdbuf -oL"; do
      runner=()
      [ "$row" = plain ] || read -ra runner <<<"$row"
      failsOnOutput "$row" /dev/full "No space left on device" "${runner[@]}"
    done
    ;;

  stdout-closed)
    # Closed descriptors stay closed for the program: MPI's pipe or a file
    # opened later does not take their place. With standard output closed
    # the run fails on it, with the line where the error stream is open;
    # otherwise it is an ordinary run. Each row: the descriptors closed and
    # the outcome.
    reference
    for row in ">&-:line" "<&- >&-:line" ">&- 2>&-:status" "<&- >&- 2>&-:status" \
               "<&-:success" "2>&-:success" "<&- 2>&-:success"; do
      IFS=: read -r closes outcome <<<"$row"
      case "$outcome" in
        line) failsOnOutput "$closes" "closed $closes" "Bad file descriptor" ;;
        *)
          name="$closes"
          rm -f "$dir/$result" "$work/closed.stdout"
          status=0
          (cd "$dir" && exec >"$work/closed.stdout" 2>"$work/closed.stderr" &&
            eval "exec $closes" && exec "$program") || status=$?
          if [ "$outcome" = status ]; then
            [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
          else
            [ "$status" -eq 0 ] || fail "exit status $status, expected 0"
            [ "$(tail -n 1 "$work/closed.stdout")" = "wrote data to file: CellProblem-result" ] ||
              fail "the closing line is not the last on standard output"
            [[ "$closes" == *"2>&-"* ]] || [ ! -s "$work/closed.stderr" ] ||
              fail "output on the error stream: $(cat "$work/closed.stderr")"
          fi
          [ "$(ls -A "$dir")" = "$result" ] || fail "not just $result in the run's directory: $(ls -A "$dir")"
          cmp -s "$dir/$result" "$work/reference/$result" || fail "$result differs from that of a successful run"
          name=""
          ;;
      esac
    done
    ;;

  stdout-eio)
    # The first write fails and the later ones succeed; or only the last
    # one, which holds the closing line, fails. A dry run counts the writes.
    needStrace
    reference
    (cd "$dir" && strace -o "$work/writes.trace" -P "$work/stdout" -e trace=write \
       "$program" >"$work/stdout" 2>/dev/null)
    writes="$(grep -c '^write(' "$work/writes.trace")"
    for when in 1 "$writes"; do
      failsOnOutput "write-$when" "$work/stdout" "Input/output error" \
        "${injectFailure[@]}" -P "$work/stdout" -e trace=write -e inject=write:error=EIO:when="$when"
    done
    ;;

  stdout-pipe)
    reference
    # SIGPIPE ignored: the write fails and the run says so
    failsOnOutput ignored pipe "Broken pipe"

    # SIGPIPE at its default ends the program at its first write, as it
    # ends any command-line program: no line, status 141, the older result
    # as it was
    name=default
    echo "an older result" >"$dir/$result"
    before="$(snapshot "$dir")"
    rm -f "$work/fifo"
    mkfifo "$work/fifo"
    status=0
    (cd "$dir" && trap - PIPE && exec 3<>"$work/fifo" 4>"$work/fifo" 3<&- &&
      "$program" >&4 2>"$work/$name.stderr") || status=$?
    [ "$status" -eq 141 ] || fail "exit status $status, expected 141 (SIGPIPE)"
    [ ! -s "$work/$name.stderr" ] || fail "output on the error stream: $(cat "$work/$name.stderr")"
    [ "$(snapshot "$dir")" = "$before" ] || fail "the run's directory changed"
    ;;

  attributes)
    [ "$(id -u)" -eq 0 ] || skip "giving a file another owner needs root"
    reference

    # Older results of other owners, of other groups with the same owner,
    # and with setuid, setgid or sticky bits: replaced, with all of it kept
    for row in "nobody:users 640" "root:users 664" "root:users 2664" "nobody:nogroup 4755" \
               "root:root 1644"; do
      read -r owner mode <<<"$row"
      olderResult "$owner" "$mode"
      keepsAccess "$owner-$mode" replaced
    done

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
    # A link to a file elsewhere, there or not yet there, is written through:
    # the file it leads to holds the result, the link stays a link
    mkdir "$work/elsewhere"
    echo "an older result" >"$work/elsewhere/older.vtu"
    for target in older.vtu new.vtu; do
      rm -f "$dir/$result"
      ln -s "$work/elsewhere/$target" "$dir/$result"
      writesResult "link-$target" "$work/elsewhere/$target"
      [ "$(readlink "$dir/$result")" = "$work/elsewhere/$target" ] || fail "$result is no longer the link"
    done
    [ "$(ls -A "$work/elsewhere")" = $'new.vtu\nolder.vtu' ] ||
      fail "other files beside the targets: $(ls -A "$work/elsewhere")"

    # A second name of the file sees the result: written in place
    rm "$dir/$result"
    echo "an older result" >"$dir/$result"
    ln "$dir/$result" "$dir/other.vtu"
    keepsAccess hardlink inplace
    cmp -s "$dir/other.vtu" "$work/reference/$result" || fail "hardlink: other.vtu does not hold the result"
    rm "$dir/other.vtu"

    # A FIFO stays one, and its reader receives the whole file
    name=fifo
    rm "$dir/$result"
    mkfifo "$dir/$result"
    timeout 60 cat "$dir/$result" >"$work/received" &
    reader=$!
    status=0
    (cd "$dir" && "$program" >/dev/null 2>"$work/$name.stderr") || status=$?
    wait "$reader" || fail "the reader got no end of file"
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0: $(cat "$work/$name.stderr")"
    [ -p "$dir/$result" ] || fail "$result is no longer a FIFO"
    cmp -s "$work/received" "$work/reference/$result" || fail "the reader did not receive the result"
    [ "$(ls -A "$dir")" = "$result" ] || fail "other files left: $(ls -A "$dir")"
    name=""
    ;;

  acl)
    needTool setfacl acl
    reference

    # A named user's entry makes the mask wider than the group's bits
    olderResult root:root 644
    setfacl -m u:nobody:rw "$dir/$result" 2>"$work/setfacl.stderr" ||
      skip "the file system refuses ACLs: $(cat "$work/setfacl.stderr")"
    keepsAccess named-user replaced

    # Under a default ACL a new result gets what a plain create gets, and
    # an older one without an ACL of its own keeps having none
    dir="$work/default"
    mkdir "$dir"
    setfacl -d -m g::rwx,m::rwx "$dir"
    (cd "$dir" && umask 022 && : >plain)
    writesResult default-new "$dir/$result" sh -c "umask 022 && exec \"\$0\""
    [ "$(access "$dir/$result" | sed 1d)" = "$(access "$dir/plain" | sed 1d)" ] ||
      fail "default-new: access $(access "$dir/$result" | tr '\n' ' '), a plain create's $(access "$dir/plain" | tr '\n' ' ')"
    setfacl -b "$dir/$result"
    chmod 640 "$dir/$result"
    keepsAccess default-older replaced
    ;;

  xattr)
    needTool setfattr attr
    reference
    olderResult root:root 644
    setfattr -n user.tag -v keep "$dir/$result" 2>"$work/setfattr.stderr" ||
      skip "the file system refuses user attributes: $(cat "$work/setfattr.stderr")"
    keepsAccess user-attribute replaced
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

  refused-attributes)
    needStrace
    reference
    refusePermissions=("${injectFailure[@]}" -e trace=fchmod,fsetxattr -e inject=fchmod,fsetxattr:error=EPERM)
    unsupported=("${injectFailure[@]}" -e trace=fsetxattr -e inject=fsetxattr:error=EOPNOTSUPP)

    # A new file gets the mode a plain create gets; an older one that cannot
    # be given its mode is written in place
    writesResult new "$dir/$result" sh -c "umask 022 && exec \"\$0\" \"\$@\"" "${refusePermissions[@]}"
    [ "$(stat -c %a "$dir/$result")" = 644 ] || fail "new file has mode $(stat -c %a "$dir/$result"), expected 644"
    olderResult root:root 640
    keepsAccess mode inplace "${refusePermissions[@]}"

    # A file system without ACLs or extended attributes: an older result
    # with either is written in place
    if command -v setfacl >/dev/null && olderResult root:root 644 && setfacl -m u:nobody:rw "$dir/$result"; then
      keepsAccess acl inplace "${unsupported[@]}"
    else
      echo "no ACL row: setfacl is not installed or refused"
    fi
    if command -v setfattr >/dev/null && olderResult root:root 644 && setfattr -n user.tag -v keep "$dir/$result"; then
      keepsAccess user-attribute inplace "${unsupported[@]}"
    else
      echo "no attribute row: setfattr is not installed or refused"
    fi
    ;;

  seconduser)
    runAsNobody
    getent group users >/dev/null || skip "there is no group users"
    asMember=(setpriv --reuid=nobody --regid=nogroup --groups=users env TMPDIR=/tmp)
    reference
    # Anyone may create and remove files here: no sticky bit
    chmod 777 "$dir"

    # Its own file of a group it is in: replaced, keeping the group
    olderResult nobody:users 664
    keepsAccess member replaced "${asMember[@]}"

    # Another user's file it may write, and its own file of a group it is
    # not in: it cannot give a new file that owner or group, so in place
    olderResult root:root 666
    keepsAccess others-file inplace "${asNobody[@]}"
    olderResult nobody:root 664
    keepsAccess foreign-group inplace "${asNobody[@]}"

    # Its own file that it may write but not read: its attributes cannot
    # be read, so it is written in place and never replaced by a file that
    # can be read
    olderResult nobody:nogroup 220
    keepsAccess write-only inplace "${asNobody[@]}"

    # Its own file that it may not write: refused, as a plain write is
    olderResult nobody:nogroup 444
    failsOnResult read-only "Permission denied" with "${asNobody[@]}"

    # A default ACL that leaves a new file without its owner's right to
    # write: the temporary file could not be opened again by name, so the
    # result is written in place, new or older
    if command -v setfacl >/dev/null; then
      dir="$work/readonly-default"
      mkdir "$dir"
      chmod 777 "$dir"
      setfacl -d -m u::r-x,g::r-x,o::r-x "$dir"
      "${asNobody[@]}" sh -c "cd \"$dir\" && : >plain"
      writesResult default-acl-new "$dir/$result" "${asNobody[@]}"
      [ "$(access "$dir/$result" | sed 1d)" = "$(access "$dir/plain" | sed 1d)" ] ||
        fail "default-acl-new: access $(access "$dir/$result" | tr '\n' ' '), a plain create's $(access "$dir/plain" | tr '\n' ' ')"
      olderResult nobody:nogroup 644
      keepsAccess default-acl-older inplace "${asNobody[@]}"
    else
      echo "no default ACL rows: setfacl is not installed"
    fi
    ;;

  tempfile)
    reference

    # While a result that replaces a file only its owner may read is
    # written, no one else may read it either: paused at the first call on
    # the older file's attributes, after the write, the temporary file is
    # there, and user nobody may not open it
    if [ "$(id -u)" -eq 0 ] && command -v strace >/dev/null; then
      name=unreadable
      chmod 755 "$work" "$dir"
      olderResult root:root 600
      (cd "$dir" && strace -o /dev/null -P "$dir/$result" -e trace=fgetxattr \
         -e inject=fgetxattr:delay_enter=5s:when=1 "$program" >/dev/null 2>"$work/$name.stderr") &
      runner=$!
      temporary=
      for ((i = 0; i < 600; i++)); do
        temporary="$(ls -A "$dir" | grep '^\.CellProblem-result-......\.vtu$')" && break
        sleep 0.1
      done
      if [ -z "$temporary" ]; then
        fail "no temporary file appeared"
      elif reading="$(setpriv --reuid=nobody --regid=nogroup --clear-groups cat "$dir/$temporary" 2>&1)"; then
        fail "user nobody could read the temporary file"
      else
        [[ "$reading" == *"Permission denied"* ]] ||
          fail "the temporary file was gone before user nobody tried it: $reading"
      fi
      wait "$runner" || fail "the run failed: $(cat "$work/$name.stderr")"
      [ "$(attributes "$dir/$result")" = "root root 600" ] ||
        fail "$result now $(attributes "$dir/$result"), expected root root 600"
      name=""
    else
      echo "no row for a temporary file's readers: it needs root and strace"
    fi

    # The writer cannot open the temporary file: the messages name the result
    echo "an older result" >"$dir/$result"
    failsOnResult open "Too many open files" with injectFaults fopen:EMFILE

    # It cannot be closed: the older result stays as it was, and the
    # temporary file goes
    failsOnResult close "Input/output error" without injectFaults close:EIO

    # It cannot be removed after a failed flush to disk or write (the last
    # write, in the writer's own final flush, ends the run in
    # std::terminate), or after the result was written in place where the
    # rename was refused: the line says so and names it, it stays, and the
    # result file holds the older result or the new one. Each row: the
    # faults, what the file then holds, the start of the line.
    echo "an older result" >"$work/older"
    for row in "fsync:EIO $work/older could not write $result: Input/output error; the" \
               "write:EIO $work/older could not write $result: Input/output error; the" \
               "rename:EPERM $work/reference/$result wrote $result in place, but the"; do
      read -r failure expected message <<<"$row"
      name="${failure%%:*}"
      cp "$work/older" "$dir/$result"
      status=0
      (cd "$dir" && injectFaults "$failure,unlink:EIO" "$program" >/dev/null 2>"$work/$name.stderr") ||
        status=$?
      [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
      [ "$(wc -l <"$work/$name.stderr")" -eq 1 ] || fail "not one line on the error stream"
      leftOver="$(cd "$dir" && ls -A | grep '^\.CellProblem-result-......\.vtu$')" || fail "no temporary file left"
      grep -qF "$message temporary file $leftOver could not be removed: Input/output error" "$work/$name.stderr" ||
        fail "the line does not say \"$message temporary file $leftOver could not be removed\": $(cat "$work/$name.stderr")"
      cmp -s "$dir/$result" "$expected" || fail "$result does not hold $expected"
      [ -z "$leftOver" ] || rm "$dir/$leftOver"
    done
    name=""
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
echo "$case: all runs as expected"
