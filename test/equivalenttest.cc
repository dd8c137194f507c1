// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#include <config.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <dune/common/fvector.hh>
#include <dune/common/test/testsuite.hh>

#include "src/periodicity.hh"

using Domain = Dune::FieldVector<double,3>;

// Checks equivalent(), the comparison of two points up to a shift by one period in the first two
// coordinates, against a table of point pairs with known answers. Each row carries its own
// expected result and label, and one loop in main feeds every row through the same check. The rows
// go through the coordinates in turn, first the two periodic ones, then both together, then the
// third, which must match unshifted. Most rows sit on an edge of the rule: just inside or outside
// the tolerance, next to zero, two periods away, or NaN. The rows share no state, so their order
// does not affect the outcome.
struct EquivalenceCase
{
  // The table fills these members by position, so their order matters. x and y have the same type,
  // and swapping them would still compile, although the shift is applied to x alone.
  Domain x;
  Domain y;
  // Holds for this argument order only. With x1 = 0 and y1 one ulp below 1, x1 + 1 = 1 is within
  // tolerance and the answer is true. With the two swapped, x1 - 1 is about -1.1e-16, which a
  // relative tolerance does not equate with 0, and the answer is false.
  bool expected;
  std::string what;
};

std::string show(const Domain& p)
{
  std::ostringstream s;
  // 17 significant digits tell any two different doubles apart. With the default of 6, 1 + 8 eps
  // and 1 + 16 eps would both print as 1, and a failure message could not show which point was
  // meant.
  s << std::setprecision(17) << "(" << p[0] << ", " << p[1] << ", " << p[2] << ")";
  return s.str();
}

int main()
{
  Dune::TestSuite t;

  // The spacing of doubles from 1 up to 2, so 1 + 8 * eps and 1 + 16 * eps are exact and lie 8 and
  // 16 steps above 1. Rounding cannot move these rows across the limit.
  const double eps = std::numeric_limits<double>::epsilon();
  // NaN stays NaN after adding or subtracting 1 and compares unequal to everything, so no shift
  // can rescue a row that contains it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One unit in the last place below 1
  const double below1 = std::nextafter(1.0, 0.0);

  // The comparison is Dune::FloatCmp::eq, relative weak, tolerance 8 eps:
  // 1 and 1 + 8 eps are just inside it, 1 and 1 + 16 eps just outside;
  // 0.5 and 0.5 + 8 eps are outside it, which an absolute tolerance would not be.
  const std::vector<EquivalenceCase> cases = {
    // Coordinate 1: unshifted, +1, -1
    {{0.25, 0.75, 0.1}, {0.25, 0.75, 0.1}, true,  "a point is equivalent to itself"},
    {{0.25, 0.5, 0.0},  {0.5, 0.5, 0.0},   false, "different x1 inside the cell"},
    {{0.0, 0.5, 0.0},   {1.0, 0.5, 0.0},   true,  "x1 = 0 matches y1 = 1 (x1 + 1)"},
    {{0.25, 0.5, 0.0},  {1.25, 0.5, 0.0},  true,  "x1 = 0.25 matches y1 = 1.25 (x1 + 1)"},
    {{1.0, 0.5, 0.0},   {0.0, 0.5, 0.0},   true,  "x1 = 1 matches y1 = 0 (x1 - 1 is exactly 0)"},
    {{0.0, 0.5, 0.0},   {-1.0, 0.5, 0.0},  true,  "x1 = 0 matches y1 = -1 (x1 - 1)"},
    {{0.0, 0.5, 0.0},   {2.0, 0.5, 0.0},   false, "x1 shifted by one period only, not two (+)"},
    {{0.0, 0.5, 0.0},   {-2.0, 0.5, 0.0},  false, "x1 shifted by one period only, not two (-)"},
    {{2.0, 0.5, 0.0},   {0.0, 0.5, 0.0},   false, "x1 = 2 does not reach y1 = 0"},
    {{0.0, 0.5, 0.0},   {1e-300, 0.5, 0.0}, false, "x1 = 0 matches only an exact 0"},
    {{1e-300, 0.5, 0.0}, {0.0, 0.5, 0.0},  false, "y1 = 0 matches only an exact 0"},
    {{0.0, 0.5, 0.0},   {-0.0, 0.5, 0.0},  true,  "0 and -0 are equal"},
    {{0.0, 0.5, 0.0},   {below1, 0.5, 0.0}, true, "x1 = 0 matches y1 one ulp below 1 (x1 + 1)"},
    {{below1, 0.5, 0.0}, {0.0, 0.5, 0.0},  false, "x1 one ulp below 1 does not match y1 = 0 (x1 - 1 is not 0)"},
    {{1.0, 0.5, 0.0},   {1.0 + 8*eps, 0.5, 0.0},  true,  "x1 within the relative tolerance"},
    {{1.0, 0.5, 0.0},   {1.0 + 16*eps, 0.5, 0.0}, false, "x1 outside the relative tolerance"},
    {{0.5, 0.5, 0.0},   {0.5 + 4*eps, 0.5, 0.0},  true,  "x1 within the tolerance relative to 0.5"},
    {{0.5, 0.5, 0.0},   {0.5 + 8*eps, 0.5, 0.0},  false, "the x1 tolerance is relative, not absolute"},
    {{0.0, 0.5, 0.0},   {1.0 + 8*eps, 0.5, 0.0},  true,  "shifted x1 within the relative tolerance"},
    {{0.0, 0.5, 0.0},   {1.0 + 16*eps, 0.5, 0.0}, false, "shifted x1 outside the relative tolerance"},
    {{nan, 0.5, 0.0},   {0.0, 0.5, 0.0},   false, "NaN in x1"},
    {{0.0, 0.5, 0.0},   {nan, 0.5, 0.0},   false, "NaN in y1"},

    // Coordinate 2: unshifted, +1, -1, with coordinate 1 matching
    {{0.5, 0.25, 0.0},  {0.5, 0.5, 0.0},   false, "different x2 inside the cell"},
    {{0.5, 0.0, 0.0},   {0.5, 1.0, 0.0},   true,  "x2 = 0 matches y2 = 1 (x2 + 1)"},
    {{0.5, 1.0, 0.0},   {0.5, 0.0, 0.0},   true,  "x2 = 1 matches y2 = 0 (x2 - 1 is exactly 0)"},
    {{0.5, 0.0, 0.0},   {0.5, -1.0, 0.0},  true,  "x2 = 0 matches y2 = -1 (x2 - 1)"},
    {{0.5, 0.0, 0.0},   {0.5, 2.0, 0.0},   false, "x2 shifted by one period only, not two (+)"},
    {{0.5, 0.0, 0.0},   {0.5, -2.0, 0.0},  false, "x2 shifted by one period only, not two (-)"},
    {{0.5, 0.0, 0.0},   {0.5, 1e-300, 0.0}, false, "x2 = 0 matches only an exact 0"},
    {{0.5, 0.0, 0.0},   {0.5, below1, 0.0}, true, "x2 = 0 matches y2 one ulp below 1 (x2 + 1)"},
    {{0.5, below1, 0.0}, {0.5, 0.0, 0.0},  false, "x2 one ulp below 1 does not match y2 = 0"},
    {{0.5, 1.0, 0.0},   {0.5, 1.0 + 16*eps, 0.0}, false, "x2 outside the relative tolerance"},
    {{0.5, nan, 0.0},   {0.5, 0.0, 0.0},   false, "NaN in x2"},
    {{0.5, 0.0, 0.0},   {0.5, nan, 0.0},   false, "NaN in y2"},

    // Both periodic coordinates together
    {{0.0, 0.0, 0.5},   {1.0, 1.0, 0.5},   true,  "opposite corners of a face, both shifted +1"},
    {{1.0, 0.0, 0.5},   {0.0, 1.0, 0.5},   true,  "x1 shifted -1, x2 shifted +1"},
    {{0.0, 0.25, 0.0},  {1.0, 0.5, 0.0},   false, "x1 matches after the shift, x2 does not"},
    {{0.25, 0.0, 0.0},  {0.5, 1.0, 0.0},   false, "x2 would match after the shift, x1 does not"},

    // Coordinate 3: compared unshifted only
    {{0.5, 0.5, -0.5},  {0.5, 0.5, 0.5},   false, "the faces x3 = -1/2 and x3 = 1/2 stay apart"},
    {{0.5, 0.5, 0.5},   {0.5, 0.5, -0.5},  false, "the faces x3 = 1/2 and x3 = -1/2 stay apart"},
    {{0.5, 0.5, 0.0},   {0.5, 0.5, 1.0},   false, "x3 is never shifted (+)"},
    {{0.5, 0.5, 1.0},   {0.5, 0.5, 0.0},   false, "x3 is never shifted (-)"},
    {{0.0, 0.0, -0.5},  {1.0, 1.0, 0.5},   false, "x1 and x2 match after the shift, x3 does not"},
    {{0.0, 0.0, -0.5},  {1.0, 1.0, -0.5},  true,  "corners of the bottom face"},
    {{0.5, 0.5, 0.0},   {0.5, 0.5, 1e-300}, false, "x3 = 0 matches only an exact 0"},
    {{0.5, 0.5, -0.5},  {0.5, 0.5, std::nextafter(-0.5, 0.0)}, true, "x3 within the relative tolerance"},
    {{0.5, 0.5, nan},   {0.5, 0.5, 0.0},   false, "NaN in x3"},
    {{0.5, 0.5, 0.0},   {0.5, 0.5, nan},   false, "NaN in y3"},
    {{nan, nan, nan},   {nan, nan, nan},   false, "NaN matches not even itself"},
  };

  for (const auto& c : cases)
  {
    // The table's x goes in first, as the point to be shifted.
    const bool result = equivalent(c.x, c.y);
    // A failed check is recorded and the loop goes on, so one run reports every wrong row. The
    // label names the rule that broke, and boolalpha stays set on the stream, so both result and
    // expected print as true or false.
    t.check(result == c.expected, c.what)
      << "equivalent(" << show(c.x) << ", " << show(c.y) << ") gave " << std::boolalpha
      << result << ", expected " << c.expected;
  }

  // Turns the collected checks into the exit status, nonzero as soon as one row failed, which is
  // how a test runner sees the failure.
  return t.exit();
}
