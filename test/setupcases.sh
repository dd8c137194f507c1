#!/usr/bin/env bash
# Usage: setupcases.sh CASE CHECKOUT
# Calls scripts/run of a throw-away copy of CHECKOUT the way real machines
# do and checks each call that must succeed: exit status 0, standard output
# that is the program's own (from its first line to its closing line) and
# the result file in the directory it was called from. CASE is one of
#   failedconfigure  a configure that fails (no compiler), then a plain call
#   copiedmoved      a copy of the built checkout with a changed source, then
#                    the copy moved elsewhere with another change
#   symlink          calls through a symlink from another directory, with
#                    spaces in the paths, the later ones rebuilding nothing;
#                    then calls while the build's lock is held shared, as
#                    scripts/test holds it: one with nothing to do, which
#                    must not wait, and ones that must wait and then build
#   concurrent       two first calls at once from two directories
#   linked           build/ a link to a directory holding the user's files,
#                    then the checkout moved and changed: the files stay
#   refused          build/ leading to the checkout, to the directory above
#                    it, or holding another project's CMake build: the call
#                    refuses and leaves every file as it was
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

# Hold a lock file shared in the background, as scripts/test does while
# the tests run, until release: hold_shared FILE
hold_shared() {
  rm -f "$work/held"
  (exec {fd}<"$1" && flock --shared "$fd" && : >"$work/held" && exec sleep 600) &
  holder=$!
  while [ ! -e "$work/held" ]; do
    kill -0 "$holder" 2>/dev/null || {
      echo "FAIL [$case]: cannot hold $1 shared" >&2
      exit 1
    }
    sleep 0.1
  done
}

# Let the lock of hold_shared go, if held
release() {
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
    holder=
  fi
}

# Wait until a call in the background has ended or is blocked on the
# exclusive lock of FILE, a minute at most: await_blocked NAME FILE
await_blocked() {
  local inode i
  inode="$(stat -c %i "$2")"
  for ((i = 0; i < 600; i++)); do
    [ ! -e "$logs/$1.status" ] || return 0
    grep -Eqs "^[0-9]+: -> FLOCK +ADVISORY +WRITE +[0-9]+ [0-9a-f:]+:$inode " /proc/locks &&
      return 0
    sleep 0.1
  done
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
    hold_shared "$copy/build/.lock"
    call held "$work/some where" timeout 60 "$work/my bin/lorvane"
    check_run held "$work/some where"
    [ "$(stat -c %y "$program")" = "$built" ] || fail "held: rebuilt the program"
    release

    # One with a changed header or CMakeLists.txt waits, building nothing,
    # until the lock goes, then builds and runs
    for row in header:src/periodicity.hh cmakelists:src/CMakeLists.txt; do
      name="${row%%:*}"
      hold_shared "$copy/build/.lock"
      touch "$copy/${row#*:}"
      call "$name" "$work/some where" timeout 300 "$work/my bin/lorvane" &
      caller=$!
      await_blocked "$name" "$copy/build/.lock"
      [ ! -e "$logs/$name.status" ] || fail "$name: ended while the tests held the lock"
      ! grep -q 'Building\|Configuring' "$logs/$name.err" ||
        fail "$name: built while the tests held the lock"
      [ "$(stat -c %y "$program")" = "$built" ] ||
        fail "$name: rebuilt the program while the tests held the lock"
      release
      wait "$caller"
      check_run "$name" "$work/some where"
      [ "$name" != header ] || [ "$(stat -c %y "$program")" != "$built" ] ||
        fail "header: did not rebuild the program"
      built="$(stat -c %y "$program")"
    done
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
    copy="$work/checkout"
    copy_checkout "$copy"
    scratch="$work/scratch"
    mkdir -p "$scratch/src"
    echo "the user's notes" >"$scratch/notes.txt"
    echo "the user's own file" >"$scratch/src/mine.txt"
    ln -s "$scratch" "$copy/build"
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
    # Each row gives build/ a form the set-up cannot tell its own files in
    for row in self parent foreign; do
      parent="$work/$row"
      copy="$parent/checkout"
      copy_checkout "$copy"
      case "$row" in
        self) ln -s . "$copy/build" ;;
        parent) ln -s .. "$copy/build" ;;
        foreign)
          mkdir -p "$copy/build/CMakeFiles"
          printf '%s\n' "CMAKE_HOME_DIRECTORY:INTERNAL=$work/other" \
            CMAKE_PROJECT_NAME:STATIC=other >"$copy/build/CMakeCache.txt"
          echo "all:" >"$copy/build/Makefile"
          ;;
      esac

      # One line on the error stream, nothing else, and nothing changed
      before="$(snapshot "$parent")"
      call "$row" "$work/here" "$copy/scripts/run"
      [ "$(cat "$logs/$row.status")" -eq 1 ] ||
        fail "$row: exit status $(cat "$logs/$row.status"), expected 1"
      [ "$(wc -l <"$logs/$row.err")" -eq 1 ] && grep -q '^setup: ' "$logs/$row.err" ||
        fail "$row: not one \"setup: \" line on the error stream: $(cat "$logs/$row.err")"
      [ ! -s "$logs/$row.out" ] || fail "$row: output on standard output"
      [ "$(snapshot "$parent")" = "$before" ] || fail "$row: files changed"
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
