#!/usr/bin/env bash
# Usage: setupcases.sh CASE CHECKOUT
# Calls scripts/run of a throw-away copy of CHECKOUT the way real machines
# do and checks each call that must succeed: exit status 0, standard output
# that is the program's own (from its first line to its closing line) and
# the result file in the directory it was called from; a few calls go to
# scripts/setup alone. CASE is one of
#   failedconfigure  a configure that fails (no compiler), then a plain call;
#                    a call with standard input and output closed; then,
#                    with CMakeCache.txt gone, a failed configure again and
#                    a plain call that configures afresh
#   copiedmoved      a copy of the built checkout with a changed source, then
#                    the copy moved elsewhere with another change
#   symlink          calls through a symlink from another directory, with
#                    spaces in the paths, the later ones rebuilding nothing;
#                    then calls while the build's lock is held shared, as
#                    scripts/test holds it: one with nothing to do, which
#                    must not wait, and ones that must wait and then build;
#                    one with nothing to do while the lock is held alone, as
#                    a running set-up holds it, which must wait; last a call
#                    with a target on the current build, which builds it
#   concurrent       two first calls at once from two directories
#   linked           build/ a link to a directory holding the user's files,
#                    beside the checkout and named like the start of the
#                    checkout's name, then the checkout moved and changed:
#                    the files stay
#   refused          build/ leading to the checkout, to the directory above
#                    it, or holding another project's CMake build; build a
#                    file, a link leading nowhere or one below a file; the
#                    lock file a directory: the call refuses or fails on one
#                    line and leaves every file as it was
#   packages         stand-ins for apt-get and dpkg-query (root only): the
#                    test tools installed only where the tests' target is
#                    among the targets, and
#                    apt's lock held by another program during the update
#                    or during the install, which the set-up waits out
set -euo pipefail
shopt -s dotglob

if [ "$#" -ne 2 ]; then
  echo "Usage: $0 CASE CHECKOUT" >&2
  exit 2
fi

case="$1"
checkout="$(cd -P "$2" && pwd -P)"

work="$(mktemp -d)"
holder=
trap 'release; rm -rf "$work"' EXIT
work="$(cd -P "$work" && pwd -P)"
logs="$work/logs"
mkdir "$logs"

failures=0
fail() {
  echo "FAIL [$case]: $*" >&2
  failures=$((failures + 1))
}

first="size feBasis: "
closing="wrote data to file: CellProblem-result"
result=CellProblem-result.vtu

# Copy the checkout's files without its builds: copy_checkout DEST
copy_checkout() {
  mkdir -p "$1"
  local entry
  for entry in "$checkout"/*; do
    case "${entry##*/}" in
      build | build-cmake) ;;
      *) cp -a "$entry" "$1/" ;;
    esac
  done
}

# Run a command in a directory, keeping its streams and status apart and
# removing the result file of an earlier call: call NAME DIR COMMAND...
call() {
  local name="$1" dir="$2"
  shift 2
  local status=0
  rm -f "$dir/$result"
  (cd "$dir" && "$@" >"$logs/$name.out" 2>"$logs/$name.err") || status=$?
  echo "$status" >"$logs/$name.status"
}

# Check a call that must succeed; its standard output starts with FIRST
# (the program's own first line if not given): check_run NAME DIR [FIRST]
check_run() {
  local name="$1" dir="$2" start="${3:-$first}"
  local out="$logs/$name.out"
  local status
  status="$(cat "$logs/$name.status")"
  if [ "$status" -ne 0 ]; then
    fail "$name: exit status $status, expected 0; the end of its error stream:"
    tail -n 20 "$logs/$name.err" >&2
  fi
  [[ "$(head -n 1 "$out")" == "$start"* ]] ||
    fail "$name: standard output does not start with \"$start\": $(head -n 1 "$out")"
  [ "$(tail -n 1 "$out")" = "$closing" ] ||
    fail "$name: standard output does not end with \"$closing\""
  [ -f "$dir/$result" ] || fail "$name: no $result in $dir"
}

# How many calls configured a build directory: configures NAME...
configures() {
  local name
  for name in "$@"; do
    cat "$logs/$name.err"
  done | grep -cx 'setup: configuring .*/build' || true
}

# Change the program's first line in a checkout: change_first DIR FROM TO
change_first() {
  local source="$1/src/dune-lorvane.cc"
  grep -q "\"$2\"" "$source" || {
    echo "FAIL [$case]: no \"$2\" in $source to change" >&2
    exit 1
  }
  sed -i "s/\"$2\"/\"$3\"/" "$source"
}

# Every entry below a directory with its type, mode and link target, and
# the checksum of each regular file: snapshot DIR
snapshot() {
  (cd "$1" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort &&
    find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}

# Hold a lock file in the background until release, shared as scripts/test
# holds it while the tests run, or exclusive as a running set-up holds it:
# hold shared|exclusive FILE
hold() {
  rm -f "$work/held"
  (exec {fd}<"$2" && flock "--$1" "$fd" && : >"$work/held" && exec sleep 600) &
  holder=$!
  while [ ! -e "$work/held" ]; do
    kill -0 "$holder" 2>/dev/null || {
      echo "FAIL [$case]: cannot hold $2 $1" >&2
      exit 1
    }
    sleep 0.1
  done
}

# Let the lock of hold go, if held
release() {
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    holder=
  fi
}

# Wait until a call in the background has ended or is blocked on a lock of
# FILE, a minute at most; KIND is the lock it waits for as /proc/locks
# names it, READ for a shared one, WRITE for an exclusive one:
# await_blocked NAME FILE KIND
await_blocked() {
  local inode i
  inode="$(stat -c %i "$2")"
  for ((i = 0; i < 600; i++)); do
    [ ! -e "$logs/$1.status" ] || return 0
    grep -Eqs "^[0-9]+: -> FLOCK +ADVISORY +$3 +[0-9]+ [0-9a-f:]+:$inode " /proc/locks &&
      return 0
    sleep 0.1
  done
}

# Check the exit status of a call: check_status NAME STATUS
check_status() {
  local status
  status="$(cat "$logs/$1.status")"
  [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2"
}

mkdir "$work/here"

case "$case" in
  failedconfigure)
    copy="$work/checkout"
    copy_checkout "$copy"

    # No compiler: the configure fails and says so
    call nocompiler "$work/here" env CXX=/nonexistent/c++ "$copy/scripts/run"
    [ "$(cat "$logs/nocompiler.status")" -ne 0 ] ||
      fail "nocompiler: exit status 0 without a compiler"
    grep -qF "setup: configuring $copy/build failed" "$logs/nocompiler.err" ||
      fail "nocompiler: no message on the error stream that configuring failed"
    [ ! -s "$logs/nocompiler.out" ] ||
      fail "nocompiler: output on standard output"

    # With the compiler back, a plain call works
    call plain "$work/here" "$copy/scripts/run"
    check_run plain "$work/here"

    # Standard input and output closed: the run fails on standard output
    call closed "$work/here" bash -c 'exec "$0" <&- >&-' "$copy/scripts/run"
    check_status closed 1
    [ "$(wc -l <"$logs/closed.err")" -eq 1 ] &&
      grep -q 'standard output.*Bad file descriptor' "$logs/closed.err" ||
      fail "closed: not one line saying standard output failed: $(cat "$logs/closed.err")"

    # CMakeCache.txt gone from the configured build/, a configure fails and
    # takes CMake's files with it: the next call configures afresh and
    # reads none of them before
    rm "$copy/build/CMakeCache.txt"
    call nocache "$work/here" env CXX=/nonexistent/c++ "$copy/scripts/run"
    check_status nocache 1
    grep -qF "setup: configuring $copy/build failed" "$logs/nocache.err" ||
      fail "nocache: no message on the error stream that configuring failed"
    call afresh "$work/here" "$copy/scripts/run"
    check_run afresh "$work/here"
    [ "$(configures afresh)" -eq 1 ] || fail "afresh: did not configure afresh"
    ! grep -E "scripts/setup: line [0-9]+:|No such file or directory" "$logs/afresh.err" >&2 ||
      fail "afresh: the shell complained (above)"
    ;;

  copiedmoved)
    if [ ! -f "$checkout/build/Makefile" ]; then
      echo "SKIP: $checkout/build holds no build to copy (run scripts/test)"
      exit 77
    fi

    # A copy with the built build/ of the checkout, its first line changed
    copy="$work/copy"
    copy_checkout "$copy"
    cp -a "$checkout/build" "$copy/build"
    change_first "$copy" "$first" "size copied feBasis: "
    call copied "$work/here" "$copy/scripts/run"
    check_run copied "$work/here" "size copied feBasis: "

    # The copy moved away from where it was built, changed again
    moved="$work/moved"
    mv "$copy" "$moved"
    change_first "$moved" "size copied feBasis: " "size moved feBasis: "
    call moved "$work/here" "$moved/scripts/run"
    check_run moved "$work/here" "size moved feBasis: "
    ;;

  symlink)
    copy="$work/check out"
    copy_checkout "$copy"
    mkdir "$work/my bin" "$work/some where"
    ln -s "../check out/scripts/run" "$work/my bin/lorvane"

    # The first call builds; the later ones, through the search path and
    # by a relative path, reuse the build
    call link "$work/some where" "$work/my bin/lorvane"
    check_run link "$work/some where"
    program="$copy/build/src/dune-lorvane"
    built="$(stat -c %y "$program" 2>/dev/null || true)"
    call search "$work/some where" env PATH="$work/my bin:$PATH" lorvane
    check_run search "$work/some where"
    call relative "$work/some where" "../my bin/lorvane"
    check_run relative "$work/some where"
    [ "$(configures search relative)" -eq 0 ] ||
      fail "a later call configured again"
    [ "$(stat -c %y "$program")" = "$built" ] ||
      fail "a later call rebuilt the program"

    # Under a shared lock a call with nothing to do runs at once
    hold shared "$copy/build/.lock"
    call held "$work/some where" timeout 60 "$work/my bin/lorvane"
    check_run held "$work/some where"
    [ "$(stat -c %y "$program")" = "$built" ] || fail "held: rebuilt the program"
    release

    # Calls that must wait, building nothing, until the lock goes, then
    # build what they need and run: one with nothing to do while a set-up
    # holds the lock alone (the build may be half done), and ones with a
    # changed header or CMakeLists.txt while the tests hold it shared. Each
    # row: the call, how the lock is held, the lock the call waits for and
    # the file changed
    for row in busy:exclusive:READ: header:shared:WRITE:src/periodicity.hh \
        cmakelists:shared:WRITE:src/CMakeLists.txt; do
      IFS=: read -r name mode waits changed <<<"$row"
      hold "$mode" "$copy/build/.lock"
      [ -z "$changed" ] || touch "$copy/$changed"
      call "$name" "$work/some where" timeout 300 "$work/my bin/lorvane" &
      caller=$!
      await_blocked "$name" "$copy/build/.lock" "$waits"
      [ ! -e "$logs/$name.status" ] || fail "$name: ended while the lock was held"
      ! grep -q 'Building\|Configuring' "$logs/$name.err" ||
        fail "$name: built while the lock was held"
      [ "$(stat -c %y "$program")" = "$built" ] ||
        fail "$name: rebuilt the program while the lock was held"
      release
      wait "$caller"
      check_run "$name" "$work/some where"
      [ "$name" != header ] || [ "$(stat -c %y "$program")" != "$built" ] ||
        fail "header: did not rebuild the program"
      built="$(stat -c %y "$program")"
    done

    # A target given to a current build is built all the same
    mpitest="$copy/build/test/mpitest"
    [ ! -e "$mpitest" ] || fail "mpitest is built already, so the next call shows nothing"
    call target "$work/some where" "$copy/scripts/setup" mpitest
    check_status target 0
    [ -x "$mpitest" ] || fail "target: did not build $mpitest"
    ;;

  concurrent)
    copy="$work/checkout"
    copy_checkout "$copy"
    mkdir "$work/one" "$work/two"

    # Both start on a checkout without build/; one of them configures
    call one "$work/one" "$copy/scripts/run" &
    call two "$work/two" "$copy/scripts/run" &
    wait
    check_run one "$work/one"
    check_run two "$work/two"
    [ "$(configures one two)" -eq 1 ] ||
      fail "$(configures one two) calls configured, expected 1"
    ;;

  linked)
    # build/ is a link to lorvane beside the checkout lorvane-work: not a
    # directory above the checkout, though as a string its path is a prefix
    # of the checkout's
    copy="$work/lorvane-work"
    copy_checkout "$copy"
    scratch="$work/lorvane"
    mkdir -p "$scratch/src"
    echo "the user's notes" >"$scratch/notes.txt"
    echo "the user's own file" >"$scratch/src/mine.txt"
    ln -s ../lorvane "$copy/build"
    users="$(cd "$scratch" && sha256sum notes.txt src/mine.txt)"

    # The first call builds in the directory build/ leads to, leaving the
    # checkout's files as they were
    own="$(snapshot "$copy")"
    call first "$work/here" "$copy/scripts/run"
    check_run first "$work/here"
    [ -x "$scratch/src/dune-lorvane" ] || fail "first: no program in $scratch/src"
    [ "$(snapshot "$copy")" = "$own" ] || fail "first: changed the checkout's files"

    # Moved and changed, it configures afresh there and shows the change
    moved="$work/moved"
    mv "$copy" "$moved"
    change_first "$moved" "$first" "size moved feBasis: "
    own="$(snapshot "$moved")"
    call moved "$work/here" "$moved/scripts/run"
    check_run moved "$work/here" "size moved feBasis: "
    [ "$(configures moved)" -eq 1 ] || fail "moved: did not configure afresh"
    [ "$(snapshot "$moved")" = "$own" ] || fail "moved: changed the checkout's files"

    # The user's files survived both calls
    [ "$(cd "$scratch" && sha256sum notes.txt src/mine.txt 2>&1)" = "$users" ] ||
      fail "the user's files in $scratch did not survive"
    ;;

  refused)
    # Each row gives build/ a form the set-up cannot tell its own files in,
    # or one where it cannot make build/ or open its lock file, and sets the
    # one line expected (a pattern; the system's reasons in the C locale)
    for row in self parent foreign file dangling belowfile lockdir; do
      parent="$work/$row"
      copy="$parent/checkout"
      copy_checkout "$copy"
      case "$row" in
        self)
          ln -s . "$copy/build"
          expect="setup: $copy/build leads to $copy, the checkout or a directory above it;*"
          ;;
        parent)
          ln -s .. "$copy/build"
          expect="setup: $copy/build leads to $parent, the checkout or a directory above it;*"
          ;;
        foreign)
          mkdir -p "$copy/build/CMakeFiles"
          printf '%s\n' "CMAKE_HOME_DIRECTORY:INTERNAL=$work/other" \
            CMAKE_PROJECT_NAME:STATIC=other >"$copy/build/CMakeCache.txt"
          echo "all:" >"$copy/build/Makefile"
          expect="setup: $copy/build holds another project's CMake build *"
          ;;
        file)
          echo "not a directory" >"$copy/build"
          expect="setup: cannot create $copy/build: File exists"
          ;;
        dangling)
          ln -s ../lorvane-build "$copy/build"
          expect="setup: cannot create $copy/build: No such file or directory"
          ;;
        belowfile)
          ln -s README.md/build "$copy/build"
          expect="setup: cannot create $copy/build: Not a directory"
          ;;
        lockdir)
          mkdir -p "$copy/build/.lock"
          expect="setup: cannot open the lock file $copy/build/.lock: Is a directory"
          ;;
      esac

      # That one line on the error stream, nothing else, and nothing changed
      before="$(snapshot "$parent")"
      call "$row" "$work/here" env LC_ALL=C "$copy/scripts/run"
      check_status "$row" 1
      # shellcheck disable=SC2053 # expect is a pattern
      [ "$(wc -l <"$logs/$row.err")" -eq 1 ] && [[ "$(cat "$logs/$row.err")" == $expect ]] ||
        fail "$row: not the one line \"$expect\" on the error stream: $(cat "$logs/$row.err")"
      [ ! -s "$logs/$row.out" ] || fail "$row: output on standard output"
      [ "$(snapshot "$parent")" = "$before" ] || fail "$row: files changed"
    done
    ;;

  packages)
    if [ "$(id -u)" -ne 0 ]; then
      echo "SKIP: the set-up installs packages only as root"
      exit 77
    fi
    copy="$work/checkout"
    copy_checkout "$copy"

    # Stand-ins first on the search path, so that the real package system
    # is never touched and nothing is built. apt/missing lists the packages
    # not installed; apt/lock is there while another program holds apt's
    # lock (apt/lock-after-update: it takes the lock right after an update);
    # apt/log records each update and install that went through
    bin="$work/bin"
    apt="$work/apt"
    mkdir "$bin" "$apt"
    printf '#!/bin/sh\nexit 0\n' >"$bin/cmake"
    cat >"$bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
# dpkg-query -W -f=FORMAT PACKAGE...: the status and name of each package
set -euo pipefail
apt="$(dirname "$0")/../apt"
status=0
for package in "${@:3}"; do
  if grep -qxF "$package" "$apt/missing"; then
    echo "dpkg-query: no packages found matching $package" >&2
    status=1
  else
    echo "installed $package"
  fi
done
exit "$status"
STAND_IN
    cat >"$bin/apt-get" <<'STAND_IN'
#!/usr/bin/env bash
# apt-get [OPTION...] update|install [PACKAGE...], failing as the real one
# does while apt's lock is held; an install given -o DPkg::Lock::Timeout=N
# waits up to N s for the lock instead
set -euo pipefail
apt="$(dirname "$0")/../apt"
command=
wait=0
packages=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    -o | --option)
      [[ "$2" != DPkg::Lock::Timeout=* ]] || wait="${2#*=}"
      shift
      ;;
    -*) ;;
    *) if [ -z "$command" ]; then command="$1"; else packages+=("$1"); fi ;;
  esac
  shift
done
case "$command" in
  update)
    echo "Reading package lists..."
    if [ -e "$apt/lock" ]; then
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
      echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
      exit 100
    fi
    echo update >>"$apt/log"
    [ ! -e "$apt/lock-after-update" ] || mv "$apt/lock-after-update" "$apt/lock"
    ;;
  install)
    deadline=$((SECONDS + wait))
    while [ -e "$apt/lock" ]; do
      if [ "$SECONDS" -ge "$deadline" ]; then
        echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
        echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
        exit 100
      fi
      sleep 0.2
    done
    echo "install ${packages[*]}" >>"$apt/log"
    grep -vxF -f <(printf '%s\n' "${packages[@]}") "$apt/missing" >"$apt/left" || true
    mv "$apt/left" "$apt/missing"
    ;;
  *) exit 100 ;;
esac
STAND_IN
    chmod +x "$bin"/*
    stand_in_setup() { env PATH="$bin:$PATH" timeout 60 "$copy/scripts/setup" "$@"; }
    apt_log() { paste -sd, "$apt/log"; }

    # The test tools are needed only where the tests' target is among the
    # targets, wherever it stands. Each row: the targets, the packages
    # installed
    tools="libacl1-dev libattr1-dev acl attr strace"
    for row in ":libacl1-dev libattr1-dev" "mpitest:libacl1-dev libattr1-dev" \
        "build_tests:$tools" "mpitest build_tests:$tools" "build_tests mpitest:$tools"; do
      IFS=: read -r targets expect <<<"$row"
      name="targets-${targets// /-}"
      printf '%s\n' $tools >"$apt/missing"
      : >"$apt/log"
      # shellcheck disable=SC2086 # one word a target
      call "$name" "$work/here" stand_in_setup $targets
      check_status "$name" 0
      [ "$(apt_log)" = "update,install $expect" ] ||
        fail "$name: not \"update,install $expect\" but \"$(apt_log)\" from the stand-ins"
    done

    # Another program holds apt's lock during the update or during the
    # install: the set-up waits (saying so once for the update, which does
    # not wait by itself) and installs after the lock went. Each row: when
    # the lock is held, the lines expected that say the set-up waits, the
    # stand-ins' log expected
    for row in "update:1:released,update,install pkg-config" \
        "install:0:update,released,install pkg-config"; do
      IFS=: read -r name lines expect <<<"$row"
      echo pkg-config >"$apt/missing"
      : >"$apt/log"
      if [ "$name" = update ]; then touch "$apt/lock"; else touch "$apt/lock-after-update"; fi
      call "$name" "$work/here" stand_in_setup &
      caller=$!
      sleep 3
      [ -e "$apt/lock" ] || fail "$name: apt's lock was not held"
      [ ! -e "$logs/$name.status" ] || fail "$name: ended while apt's lock was held"
      echo released >>"$apt/log"
      rm -f "$apt/lock"
      wait "$caller"
      check_status "$name" 0
      [ "$(grep -c "^setup: waiting for apt's lock" "$logs/$name.err")" -eq "$lines" ] ||
        fail "$name: not $lines line(s) saying that the set-up waits for apt's lock"
      [ "$(apt_log)" = "$expect" ] ||
        fail "$name: not \"$expect\" but \"$(apt_log)\" from the stand-ins"
    done
    ;;

  *)
    echo "Usage: $0 CASE CHECKOUT (unknown case \"$case\")" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "$case: all calls as expected"
