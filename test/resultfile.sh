#!/usr/bin/env bash
# Usage: resultfile.sh PROGRAM
# Runs the program in a fresh directory that already holds a stale
# CellProblem-result.vtu and checks the run: exit status 0, nothing on the
# error stream, the order of the blocks on standard output, and the result
# file it leaves (the cell's grid with one vector field "solution", with the
# mode the umask gives a new file, and no other file beside it).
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
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cd "$work"
result=CellProblem-result.vtu
echo "stale content of an earlier run" >"$result"

status=0
(umask 022 && "$program" >stdout 2>stderr) || status=$?

[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
if [ -s stderr ]; then
  fail "output on the error stream:"
  cat stderr >&2
fi

########################################
# Standard output
########################################

# Every line that does not start with "--" opens a block; the "--" lines
# below it are the rows of a printed matrix. List the blocks with their row
# counts up to the solver's title.
awk '
  /^--/ { rows++; next }
  { if (NR > 1) print title " | " rows; title = $0; rows = 0 }
  /^=== Dune::RestartedGMResSolver/ { exit }
  END { print title " | " rows }
' stdout >blocks

modes=$'G_1 [n=3,m=3,rowdim=3,coldim=3] | 3\nG_2 [n=3,m=3,rowdim=3,coldim=3] | 3\nG_3 [n=3,m=3,rowdim=3,coldim=3] | 3'
cat >expected-blocks <<EOF
size feBasis: 6 | 0
basis.dimension()6 | 0
$modes
assemble stiffnessmatrix begins. | 0
maxCounter: 5 | 0
maxPhiIndex: 6 | 0
matrix built with a MatrixIndexSet [n=9,m=9,rowdim=9,coldim=9] | 9
$modes
ElementMatrix [n=27,m=27,rowdim=27,coldim=27] | 27
$modes
TESTElementMatrix [n=27,m=27,rowdim=27,coldim=27] | 27
=== Dune::RestartedGMResSolver | 0
EOF
diff -u --label expected --label stdout expected-blocks blocks >&2 || fail "blocks on standard output out of order (diff above)"

# The matrix given the pattern is all zero: row number, then nine zeros
awk '
  /^matrix built with a MatrixIndexSet/ { inside = 1; r = 0; next }
  inside && /^--/ {
    ok = (NF == 11 && $2 == r)
    for (i = 3; i <= NF; i++) ok = ok && ($i == "0.00e+00")
    if (!ok) { print "row " r ": " $0; bad = 1 }
    r++; next
  }
  inside { exit }
  END { exit bad }
' stdout >&2 || fail "matrix built with a MatrixIndexSet is not the zero 9 x 9"

# The solver report, no matrix rows after it, its summary, then the closing line last and once
awk '
  /^=== Dune::RestartedGMResSolver/ { solver = NR }
  solver && /^--/ { rows = 1 }
  { previous = last; last = $0 }
  END { exit !(solver && !rows && previous ~ /^=== rate=/) }
' stdout || fail "solver report missing, interrupted or without its summary line"
[ "$(tail -n 1 stdout)" = "wrote data to file: CellProblem-result" ] || fail "last line is not the closing line"
[ "$(grep -c '^wrote data to file: CellProblem-result$' stdout)" -eq 1 ] || fail "closing line not exactly once"

########################################
# The result file
########################################

if [ ! -f "$result" ]; then
  fail "$result not written"
else
  grep -q "stale content" "$result" && fail "$result still holds the stale content"

  [ "$(head -n 1 "$result")" = '<?xml version="1.0"?>' ] || fail "no XML declaration"
  grep -q '<VTKFile type="UnstructuredGrid"' "$result" || fail "not a VTK UnstructuredGrid file"
  [ "$(tail -n 1 "$result")" = '</VTKFile>' ] || fail "file does not end with </VTKFile>"
  grep -q '<Piece NumberOfCells="1" NumberOfPoints="8">' "$result" || fail "not 1 cell and 8 points"
  grep -q '<CellData' "$result" && fail "cell data present"
  [ "$(stat -c %a "$result")" = 644 ] || fail "mode $(stat -c %a "$result"), expected 644 under umask 022"
  [ -z "$(ls -A | grep '^\.')" ] || fail "hidden files left: $(ls -A | grep '^\.')"

  # Attributes of the data arrays, by name
  attributes() { grep "<DataArray[^>]*Name=\"$1\"" "$result"; }
  [ "$(attributes solution | wc -l)" -eq 1 ] || fail "not exactly one field \"solution\""
  attributes solution | grep -q 'type="Float32"' || fail "solution not Float32"
  attributes solution | grep -q 'NumberOfComponents="3"' || fail "solution does not have 3 components"
  attributes solution | grep -q 'format="ascii"' || fail "solution not ascii"
  attributes Coordinates | grep -q 'type="Float32"' || fail "coordinates not Float32"
  attributes Coordinates | grep -q 'NumberOfComponents="3"' || fail "coordinates do not have 3 components"
  [ "$(sed -n '/<PointData/,/<\/PointData>/p' "$result" | grep -c '<DataArray')" -eq 1 ] || fail "not exactly one point field"
  grep -q '<PointData Vectors="solution">' "$result" || fail "solution not registered as the vector field of the points"

  # The numbers of a data array, one per line
  values() {
    awk -v name="Name=\"$1\"" '
      index($0, "<DataArray") && index($0, name) { inside = 1; next }
      inside && /<\/DataArray>/ { exit }
      inside { for (i = 1; i <= NF; i++) print $i }
    ' "$result"
  }

  [ "$(values types)" = "12" ] || fail "the cell is not one hexahedron (VTK type 12)"
  [ "$(values offsets)" = "8" ] || fail "offsets not 8"
  [ "$(values connectivity | sort -n | tr '\n' ' ')" = "0 1 2 3 4 5 6 7 " ] || fail "connectivity does not use the 8 points once each"

  # The points are the corners of the cell
  values Coordinates | paste -d ' ' - - - | awk '{ print $1 + 0, $2 + 0, $3 + 0 }' | sort >points
  printf '%s\n' "0 0 -0.5" "0 0 0.5" "0 1 -0.5" "0 1 0.5" "1 0 -0.5" "1 0 0.5" "1 1 -0.5" "1 1 0.5" >corners
  diff -u --label corners --label points corners points >&2 || fail "points are not the corners of the cell (diff above)"

  # One vector per point, the same on all four vertices of each x3 face
  values Coordinates | paste -d ' ' - - - >coordinates
  values solution | paste -d ' ' - - - >vectors
  [ "$(wc -l <vectors)" -eq 8 ] || fail "not 8 solution vectors"
  paste -d ' ' coordinates vectors | awk '
    NF != 6 { bad = 1 }
    { face = ($3 < 0) ? "bottom" : "top"; vector = $4 " " $5 " " $6
      if (face in seen && seen[face] != vector) { print face ": " seen[face] " vs " vector; bad = 1 }
      seen[face] = vector }
    END { exit bad }
  ' >&2 || fail "solution differs between vertices of one x3 face"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "run and result file as expected"
