// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#include <config.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <dune/common/parallel/mpihelper.hh>
#include <dune/common/test/testsuite.hh>

#include "src/elementassembly.hh"
#include "elementfixture.hh"

constexpr double eps = std::numeric_limits<double>::epsilon();

// The two stiffness routines behind one signature
using StiffnessRoutine = std::function<void(const LocalView&, ElementMatrix&, const LocalScalarFunction&,
                                            const LocalScalarFunction&, double)>;

struct NamedRoutine
{
  std::string name;
  StiffnessRoutine compute;
};

const NamedRoutine newerRoutine = {
  "computeElementStiffnessMatrix",
  [](const LocalView& localView, ElementMatrix& elementMatrix, const LocalScalarFunction& mu,
     const LocalScalarFunction& lambda, double gamma) {
    computeElementStiffnessMatrix(localView, elementMatrix, mu, lambda, gamma);
  }};

const NamedRoutine olderRoutine = {
  "computeElementStiffnessMatrixOLD",
  [](const LocalView& localView, ElementMatrix& elementMatrix, const LocalScalarFunction& mu,
     const LocalScalarFunction& lambda, double gamma) {
    computeElementStiffnessMatrixOLD(localView, elementMatrix, mu, lambda, gamma);
  }};

const std::vector<NamedRoutine> stiffnessRoutines = {newerRoutine, olderRoutine};

// The element matrix of one routine for constant mu and lambda; the printed
// strain modes are dropped
ElementMatrix stiffness(const NamedRoutine& routine, const ElementFixture& fixture, double gamma,
                        ElementMatrix elementMatrix = ElementMatrix())
{
  const auto mu = boundLocalFunction(constantFunction(testMu), fixture);
  const auto lambda = boundLocalFunction(constantFunction(testLambda), fixture);
  coutOf([&] { routine.compute(fixture.localView, elementMatrix, mu, lambda, gamma); });
  return elementMatrix;
}

// Largest diagonal entry: at every quadrature point the element matrix is a
// positive semi-definite energy form, so by Cauchy-Schwarz the sum of the
// magnitudes of all contributions to any entry is at most this value. The
// rounding error of any entry is then bounded by a few dozen ulps of it.
double largestDiagonal(const ElementMatrix& a)
{
  double largest = 0.0;
  for (std::size_t r = 0; r < a.N(); r++)
    largest = std::max(largest, std::abs(a[r][r]));
  return largest;
}

// Local indices of the scalar shape functions of component k
std::vector<std::size_t> componentIndices(const LocalView& localView, std::size_t k)
{
  std::vector<std::size_t> indices;
  const auto& node = localView.tree().child(k);
  for (std::size_t i = 0; i < node.size(); i++)
    indices.push_back(node.localIndex(i));
  return indices;
}


// Every entry against the reference written out in the test, bit for bit: the
// order of all floating-point operations is fixed. With gamma = 1 the reference
// uses the unscaled gradients; gamma = 3 shows a division by gamma in place of
// the multiplication with its reciprocal.
void testAgainstReference(Dune::TestSuite& t, const ElementFixture& fixture, const NamedRoutine& routine,
                          bool older)
{
  struct Case { double gamma; bool scaledReference; };
  const std::vector<Case> cases = {{1.0, false}, {3.0, true}, {0.5, true}};
  for (const auto& c : cases)
  {
    const ElementMatrix elementMatrix = stiffness(routine, fixture, c.gamma);
    const ElementMatrix reference = referenceElementMatrix(fixture, testMu, testLambda, c.gamma,
                                                           c.scaledReference, older);
    t.check(elementMatrix.N() == 27 and elementMatrix.M() == 27, "27 x 27")
      << elementMatrix.N() << " x " << elementMatrix.M();
    t.check(identical(elementMatrix, reference), "every entry equals the reference exactly")
      << "gamma " << c.gamma << ": " << firstDifference(elementMatrix, reference);
  }
}


// The strain-mode block of an element of volume V: V (2 mu + lambda) on the
// first two diagonal entries, V lambda between them, V mu for the shear mode,
// and exact zeros between the shear mode and the others; no gradients enter,
// so gamma changes no bit of it
void testStrainModeBlock(Dune::TestSuite& t, const ElementFixture& fixture, const NamedRoutine& routine)
{
  const double V = fixture.volume();
  const std::size_t o = fixture.localView.size();
  t.check(o == 24, "24 displacement unknowns") << o;

  struct Entry { std::size_t m, n; double expected; };
  const std::vector<Entry> entries = {
    {0, 0, V * (2 * testMu + testLambda)},
    {1, 1, V * (2 * testMu + testLambda)},
    {0, 1, V * testLambda},
    {1, 0, V * testLambda},
    {2, 2, V * testMu},
  };
  const std::vector<Entry> zeros = {{0, 2, 0.0}, {1, 2, 0.0}, {2, 0, 0.0}, {2, 1, 0.0}};

  const ElementMatrix atGammaOne = stiffness(routine, fixture, 1.0);
  for (const double gamma : {1.0, 0.5, 4.0, 3.0})
  {
    const ElementMatrix elementMatrix = stiffness(routine, fixture, gamma);
    for (const auto& e : entries)
    {
      // 27 positive contributions (value * weight) * integrationElement with an
      // exact value and integration element: each rounding is relative to the
      // partial sum, and the weights sum to 1 up to a few ulps
      const double tolerance = 64 * eps * std::abs(e.expected);
      t.check(std::abs(elementMatrix[o + e.m][o + e.n] - e.expected) <= tolerance, "strain-mode entry")
        << "gamma " << gamma << " (" << o + e.m << "," << o + e.n << "): "
        << elementMatrix[o + e.m][o + e.n] << ", expected " << e.expected;
    }
    for (const auto& e : zeros)
      t.check(elementMatrix[o + e.m][o + e.n] == 0.0, "shear mode decoupled exactly")
        << "gamma " << gamma << " (" << o + e.m << "," << o + e.n << "): " << elementMatrix[o + e.m][o + e.n];
    for (std::size_t m = 0; m < 3; m++)
      for (std::size_t n = 0; n < 3; n++)
        t.check(elementMatrix[o + m][o + n] == atGammaOne[o + m][o + n], "strain-mode block independent of gamma")
          << "gamma " << gamma << " (" << o + m << "," << o + n << "): " << elementMatrix[o + m][o + n]
          << " vs " << atGammaOne[o + m][o + n];
  }
}


// The whole matrix is symmetric, and since the shape functions sum to one, one
// component's columns sum to zero in every row, and its rows in every column
void testSymmetryAndZeroSums(Dune::TestSuite& t, const ElementFixture& fixture, const NamedRoutine& routine)
{
  for (const double gamma : {1.0, 0.5})
  {
    const ElementMatrix a = stiffness(routine, fixture, gamma);
    const double scale = largestDiagonal(a);
    t.check(scale > 0.0, "nonzero diagonal");

    // Two entries, each within about 64 ulps of the scale of its exact value
    const double symmetryTolerance = 128 * eps * scale;
    for (std::size_t r = 0; r < a.N(); r++)
      for (std::size_t c = 0; c < r; c++)
        t.check(std::abs(a[r][c] - a[c][r]) <= symmetryTolerance, "symmetric")
          << "gamma " << gamma << " (" << r << "," << c << "): " << a[r][c] << " vs " << a[c][r];

    // Eight entries with that error each
    const double sumTolerance = 8 * 64 * eps * scale;
    for (std::size_t k = 0; k < 3; k++)
    {
      const auto indices = componentIndices(fixture.localView, k);
      for (std::size_t r = 0; r < a.N(); r++)
      {
        double rowSum = 0.0;
        double columnSum = 0.0;
        for (const auto i : indices)
        {
          rowSum += a[r][i];
          columnSum += a[i][r];
        }
        t.check(std::abs(rowSum) <= sumTolerance, "component's columns sum to zero in every row")
          << "gamma " << gamma << ", row " << r << ", component " << k << ": " << rowSum;
        t.check(std::abs(columnSum) <= sumTolerance, "component's rows sum to zero in every column")
          << "gamma " << gamma << ", column " << r << ", component " << k << ": " << columnSum;
      }
    }
  }
}


// gamma divides the x3 derivatives only. Entries in which no x3 derivative
// meets a nonzero factor stay bit for bit: the couplings of components 0 and 1
// with each other and with the strain modes (the strain modes have no x3 part).
// The couplings of component 2 with the strain modes come from the x3
// derivative alone and scale with 1/gamma; every diagonal entry holds a square
// of an x3 derivative and changes.
void testGammaDependence(Dune::TestSuite& t, const ElementFixture& fixture)
{
  const std::size_t o = fixture.localView.size();
  const auto c0 = componentIndices(fixture.localView, 0);
  const auto c1 = componentIndices(fixture.localView, 1);
  const auto c2 = componentIndices(fixture.localView, 2);

  const ElementMatrix base = stiffness(newerRoutine, fixture, 1.0);
  for (const double gamma : {0.5, 3.0, 4.0})
  {
    const ElementMatrix a = stiffness(newerRoutine, fixture, gamma);

    for (const auto i : c0)
      for (const auto j : c1)
      {
        t.check(a[i][j] == base[i][j] and a[j][i] == base[j][i], "components 0 and 1 coupled independently of gamma")
          << "gamma " << gamma << " (" << i << "," << j << "): " << a[i][j] << " vs " << base[i][j];
      }

    for (const auto& component : {c0, c1})
      for (const auto i : component)
        for (std::size_t m = 0; m < 3; m++)
          t.check(a[i][o + m] == base[i][o + m] and a[o + m][i] == base[o + m][i],
                  "components 0 and 1 coupled with the strain modes independently of gamma")
            << "gamma " << gamma << " (" << i << "," << o + m << "): " << a[i][o + m] << " vs " << base[i][o + m];

    // 27 contributions of one sign (an x3 derivative of a trilinear function
    // keeps its sign on the element), each a few roundings away from the
    // unscaled one divided by gamma
    for (const auto i : c2)
      for (std::size_t m = 0; m < 3; m++)
        for (const auto& [r, c] : {std::pair{i, o + m}, std::pair{o + m, i}})
        {
          const double expected = base[r][c] / gamma;
          t.check(std::abs(a[r][c] - expected) <= 64 * eps * std::abs(expected),
                  "component 2 coupled with the strain modes by 1/gamma")
            << "gamma " << gamma << " (" << r << "," << c << "): " << a[r][c] << ", expected " << expected;
        }

    for (std::size_t i = 0; i < o; i++)
      t.check(a[i][i] != base[i][i], "diagonal entries depend on gamma")
        << "gamma " << gamma << " (" << i << "," << i << "): " << a[i][i];
  }
}


// The matrix handed in may have any size and values: it comes back 27 x 27,
// as from an empty one
void testHandedInMatrix(Dune::TestSuite& t, const ElementFixture& fixture, const NamedRoutine& routine)
{
  struct Case { std::size_t rows, cols; double value; };
  const std::vector<Case> cases = {{5, 7, 42.0}, {27, 27, 42.0}, {30, 30, -1.0}, {27, 3, 7.0}};
  const ElementMatrix fresh = stiffness(routine, fixture, 0.5);
  for (const auto& c : cases)
  {
    ElementMatrix handedIn(c.rows, c.cols);
    handedIn = c.value;
    const ElementMatrix result = stiffness(routine, fixture, 0.5, handedIn);
    t.check(result.N() == 27 and result.M() == 27, "comes back 27 x 27")
      << c.rows << " x " << c.cols << " came back " << result.N() << " x " << result.M();
    t.check(identical(result, fresh), "no trace of the old contents")
      << c.rows << " x " << c.cols << " of " << c.value << ": " << firstDifference(result, fresh);
  }
}


// Every call prints the three strain modes, in order, and nothing else
void testOutput(Dune::TestSuite& t, const ElementFixture& fixture, const NamedRoutine& routine)
{
  const auto mu = boundLocalFunction(constantFunction(testMu), fixture);
  const auto lambda = boundLocalFunction(constantFunction(testLambda), fixture);
  const std::string expected = strainModeText();
  ElementMatrix elementMatrix;
  for (int call = 1; call <= 2; call++)
  {
    const std::string output = coutOf([&] { routine.compute(fixture.localView, elementMatrix, mu, lambda, 0.5); });
    t.check(output == expected, "prints exactly the three strain modes")
      << "call " << call << " printed\n" << output << "expected\n" << expected;
  }
}


// Every stress evaluates mu once and lambda three times, at the global position
// of the quadrature point it belongs to
void testEvaluationCounts(Dune::TestSuite& t, const ElementFixture& fixture, const NamedRoutine& routine,
                          std::size_t stressesPerPoint)
{
  PositionCounts muCalls, lambdaCalls;
  const auto mu = boundLocalFunction(countingFunction(testMu, muCalls), fixture);
  const auto lambda = boundLocalFunction(countingFunction(testLambda, lambdaCalls), fixture);
  ElementMatrix elementMatrix;
  coutOf([&] { routine.compute(fixture.localView, elementMatrix, mu, lambda, 0.5); });

  const auto expectedMu = countsAtQuadraturePoints(fixture, stressesPerPoint);
  const auto expectedLambda = countsAtQuadraturePoints(fixture, 3 * stressesPerPoint);
  t.check(expectedMu.size() == 27, "27 quadrature points") << expectedMu.size();
  t.check(totalCount(muCalls) == 27 * stressesPerPoint, "mu evaluated 27 x per point")
    << totalCount(muCalls) << ", expected " << 27 * stressesPerPoint;
  t.check(totalCount(lambdaCalls) == 27 * 3 * stressesPerPoint, "lambda evaluated 27 x per point")
    << totalCount(lambdaCalls) << ", expected " << 27 * 3 * stressesPerPoint;
  t.check(muCalls == expectedMu, "mu evaluated at the quadrature points, equally often at each")
    << "got " << describe(muCalls) << "\nexpected " << describe(expectedMu);
  t.check(lambdaCalls == expectedLambda, "lambda evaluated at the quadrature points, equally often at each")
    << "got " << describe(lambdaCalls) << "\nexpected " << describe(expectedLambda);
}


// The older routine on the same element: the displacement and strain-mode blocks
// bit for bit, the couplings with the strain modes 24 times as large, and its
// strain-mode rows exactly the mirror of its strain-mode columns
void testOlderAgainstNewer(Dune::TestSuite& t, const ElementFixture& fixture)
{
  const std::size_t o = fixture.localView.size();
  for (const double gamma : {1.0, 3.0})
  {
    const ElementMatrix newer = stiffness(newerRoutine, fixture, gamma);
    const ElementMatrix older = stiffness(olderRoutine, fixture, gamma);
    t.check(older.N() == 27 and older.M() == 27, "27 x 27") << older.N() << " x " << older.M();

    for (std::size_t r = 0; r < o; r++)
      for (std::size_t c = 0; c < o; c++)
        t.check(older[r][c] == newer[r][c], "displacement block identical")
          << "gamma " << gamma << " (" << r << "," << c << "): " << older[r][c] << " vs " << newer[r][c];
    for (std::size_t m = 0; m < 3; m++)
      for (std::size_t n = 0; n < 3; n++)
        t.check(older[o + m][o + n] == newer[o + m][o + n], "strain-mode block identical")
          << "gamma " << gamma << " (" << o + m << "," << o + n << "): " << older[o + m][o + n]
          << " vs " << newer[o + m][o + n];

    for (std::size_t r = 0; r < o; r++)
      for (std::size_t m = 0; m < 3; m++)
      {
        t.check(older[r][o + m] == older[o + m][r], "strain-mode row the exact mirror of the column")
          << "gamma " << gamma << " (" << r << "," << o + m << "): " << older[r][o + m]
          << " vs " << older[o + m][r];

        // The older entry adds the same value 24 times per point, 648 additions
        // of one sign (each such value is one gradient component times a
        // constant, and a trilinear function's derivative keeps its sign on the
        // element), so each rounding is relative to the final sum
        for (const auto& [row, col] : {std::pair{r, o + m}, std::pair{o + m, r}})
        {
          const double expected = 24 * newer[row][col];
          t.check(std::abs(older[row][col] - expected) <= 1024 * eps * std::abs(expected),
                  "coupling with the strain modes 24 times the newer one")
            << "gamma " << gamma << " (" << row << "," << col << "): " << older[row][col] << ", expected " << expected;
        }
      }
  }
}


int main(int argc, char** argv)
{
  Dune::MPIHelper::instance(argc, argv);
  Dune::TestSuite t;

  // The one-element cell; an element of the 2x2x2 grid, whose Jacobian is not
  // the identity and whose volume is 1/8; the middle element of the 3x3x3
  // grid, whose integration element 1/27 is no power of two, so that the order
  // of the products with it shows; and an element of the 2x1x3 grid, with the
  // edges 1/2, 1 and 1/3, so that a direction scaled by another direction's
  // edge shows
  const ElementFixture cell(1, 0);
  const ElementFixture refined(2, 5);
  const ElementFixture middle(3, 13);
  const ElementFixture unequalEdges({2, 1, 3}, 3);

  struct RoutineCase { const NamedRoutine& routine; bool older; std::size_t stressesPerPoint; };
  // 9 nSf^2 + 12 nSf + 9 and 36 nSf^2 stresses per point for nSf = 8
  const std::vector<RoutineCase> routineCases = {{newerRoutine, false, 681}, {olderRoutine, true, 2304}};

  for (const ElementFixture* fixture : {&cell, &refined, &middle, &unequalEdges})
  {
    Dune::TestSuite gamma("gamma dependence, " + fixture->name);
    testGammaDependence(gamma, *fixture);
    t.subTest(gamma);

    Dune::TestSuite older("older against newer, " + fixture->name);
    testOlderAgainstNewer(older, *fixture);
    t.subTest(older);

    for (const auto& c : routineCases)
    {
      const std::string where = c.routine.name + ", " + fixture->name;

      Dune::TestSuite reference("against the reference, " + where);
      testAgainstReference(reference, *fixture, c.routine, c.older);
      t.subTest(reference);

      Dune::TestSuite block("strain-mode block, " + where);
      testStrainModeBlock(block, *fixture, c.routine);
      t.subTest(block);

      Dune::TestSuite symmetry("symmetry and zero sums, " + where);
      testSymmetryAndZeroSums(symmetry, *fixture, c.routine);
      t.subTest(symmetry);

      Dune::TestSuite counts("evaluation counts, " + where);
      testEvaluationCounts(counts, *fixture, c.routine, c.stressesPerPoint);
      t.subTest(counts);
    }
  }

  for (const auto& routine : stiffnessRoutines)
  {
    Dune::TestSuite handedIn("handed-in matrix, " + routine.name);
    testHandedInMatrix(handedIn, cell, routine);
    t.subTest(handedIn);

    Dune::TestSuite output("output, " + routine.name);
    testOutput(output, cell, routine);
    t.subTest(output);
  }

  return t.exit();
}
