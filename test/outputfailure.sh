#!/usr/bin/env bash
# Usage: outputfailure.sh PROGRAM CASE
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
#                  (injected with strace), with an older result in place
#   tempfile:      the writer cannot open the temporary file, or it cannot
#                  be removed after a failure or a write in place (strace)
#   stdout-full:   standard output is /dev/full, buffered, unbuffered and
#                  line-buffered
#   stdout-closed: standard output is closed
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
#   link:          CellProblem-result.vtu links to a file elsewhere, or has
#                  a second name
#   bindmount:     CellProblem-result.vtu is a file mounted on its own
#                  (needs root to mount)
#   sticky:        nobody writes another user's file in a sticky directory
#                  (needs root)
#   seconduser:    a user without privileges writes its own files and
#                  others' in a directory that is not sticky (needs root)
#   refused-attributes: the file system refuses modes, ACLs or extended
#                  attributes (injected with strace)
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

# Where to make one system call fail: in a dry run of the program in a copy
# of $dir, traced for the system calls SET with the further strace options
# given, the first call whose trace line matches PATTERN. Prints its name
# and its number among the calls of that name, as strace's inject counts:
#   read -r syscall when < <(nthCall SET PATTERN [OPTION...])
nthCall() {
  local set="$1" pattern="$2"
  shift 2
  rm -rf "$work/dry"
  cp -a "$dir" "$work/dry"
  (cd "$work/dry" && strace -o "$work/dry.trace" -e trace="$set" "$@" "$program" >/dev/null 2>&1) || true
  awk -v pattern="$pattern" '
    { syscall = $0; sub(/\(.*/, "", syscall); calls[syscall]++ }
    $0 ~ pattern { print syscall, calls[syscall]; found = 1; exit }
    END { exit !found }
  ' "$work/dry.trace" || {
    echo "FAIL [$case]: no system call matching \"$pattern\" in a dry run" >&2
    exit 1
  }
}

# Run the program in $dir with standard output sent to SINK, a file or
# "closed" or "pipe" (a pipe whose reader has gone, SIGPIPE ignored), through
# RUNNER if given, and check that it fails on standard output for REASON
# after writing the result file: failsOnOutput NAME SINK REASON [RUNNER...]
failsOnOutput() {
  name="$1"
  local sink="$2" reason="$3"
  shift 3
  local stderr="$work/$name.stderr" status=0
  rm -f "$dir/$result"
  case "$sink" in
    closed) (cd "$dir" && "$@" "$program" >&- 2>"$stderr") || status=$? ;;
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
    needStrace
    echo "an older result" >"$dir/$result"
    failsOnResult "$case" "Input/output error" without \
      "${injectFailure[@]}" -e trace="$case" -e inject="$case":error=EIO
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
    reference
    failsOnOutput closed closed "Bad file descriptor"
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
    mkdir "$work/elsewhere"
    echo "an older result" >"$work/elsewhere/target.vtu"
    ln -s "$work/elsewhere/target.vtu" "$dir/$result"
    writesResult link "$work/elsewhere/target.vtu"
    [ "$(readlink "$dir/$result")" = "$work/elsewhere/target.vtu" ] || fail "$result is no longer the link"
    [ "$(ls -A "$work/elsewhere")" = target.vtu ] || fail "other files beside the target: $(ls -A "$work/elsewhere")"

    # A second name of the file sees the result: written in place
    rm "$dir/$result"
    echo "an older result" >"$dir/$result"
    ln "$dir/$result" "$dir/other.vtu"
    keepsAccess hardlink inplace
    cmp -s "$dir/other.vtu" "$work/reference/$result" || fail "hardlink: other.vtu does not hold the result"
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

    # Its own file that it may not write: refused, as a plain write is
    olderResult nobody:nogroup 444
    failsOnResult read-only "Permission denied" with "${asNobody[@]}"
    ;;

  tempfile)
    needStrace
    reference

    # The writer cannot open the temporary file: the messages name the result
    echo "an older result" >"$dir/$result"
    read -r syscall when < <(nthCall openat,open 'CellProblem-result-.*O_TRUNC')
    failsOnResult open "Too many open files" with \
      "${injectFailure[@]}" -e trace="$syscall" -e inject="$syscall":error=EMFILE:when="$when"

    # It cannot be removed after a failed flush, or after the result was
    # written in place where the rename was refused: the line says so and
    # names it, it stays, and the result file holds the older result or the
    # new one. Each row: the failure, what the file then holds, the line.
    echo "an older result" >"$work/older"
    for row in "fsync:error=EIO $work/older could not write $result: Input/output error; the" \
               "rename:error=EPERM $work/reference/$result wrote $result in place, but the"; do
      read -r failure expected message <<<"$row"
      name="${failure%%:*}"
      cp "$work/older" "$dir/$result"
      read -r syscall when < <(nthCall "unlink,unlinkat,$name" '^unlink(at)?[(].*CellProblem-result-' -e inject="$failure")
      status=0
      (cd "$dir" && "${injectFailure[@]}" -e trace="$name,$syscall" -e inject="$failure" \
         -e inject="$syscall":error=EIO:when="$when" "$program" >/dev/null 2>"$work/$name.stderr") || status=$?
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
