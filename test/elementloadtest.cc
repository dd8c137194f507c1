// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#include <config.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <dune/common/parallel/mpihelper.hh>
#include <dune/common/test/testsuite.hh>

#include "src/elementassembly.hh"
#include "elementfixture.hh"

constexpr double eps = std::numeric_limits<double>::epsilon();

// The load vector for constant mu and lambda and the given force term
VectorCT load(const ElementFixture& fixture, double gamma, const Func2Tensor& force,
              VectorCT elementRhs = VectorCT())
{
  auto mu = boundLocalFunction(constantFunction(testMu), fixture);
  auto lambda = boundLocalFunction(constantFunction(testLambda), fixture);
  const auto forceTerm = boundLocalFunction(force, fixture);
  computeElementLoadVector(fixture.localView, mu, lambda, gamma, elementRhs, forceTerm);
  return elementRhs;
}

std::string firstDifference(const VectorCT& a, const VectorCT& b)
{
  for (std::size_t i = 0; i < a.size(); i++)
    if (not (a[i] == b[i]))
    {
      std::ostringstream s;
      s.precision(17);
      s << "first difference at " << i << ": " << a[i] << " vs " << b[i];
      return s.str();
    }
  return "no difference";
}

bool identical(const VectorCT& a, const VectorCT& b)
{
  return a.size() == b.size() and firstDifference(a, b) == "no difference";
}

// x3 in row 1, column 1: the force term of the program
const Func2Tensor x3G_1 = [](const Domain& z) {
  return MatrixRT{{z[2], 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
};

// Nine different entries, not symmetric, each of magnitude at most 3 on the cell
const Func2Tensor fullForce = [](const Domain& z) {
  return MatrixRT{{z[0] - 0.25, 2.0 * z[1], 3.0},
                  {-1.0, z[2] + 0.5 * z[0], z[0] * z[1]},
                  {0.5, -z[1] * z[2], 1.0 - z[0]}};
};

// Entry (3,3) at the first point of the element's rule, zero elsewhere: every
// entry of component 2 is then one contribution, made of a scaled x3 derivative
// alone, and no sum over the rule rounds away a wrong last bit of it
Func2Tensor forceAtFirstPoint(const ElementFixture& fixture)
{
  const auto& rule = Dune::QuadratureRules<double,3>::rule(fixture.element.type(), quadratureOrder);
  const Domain x = fixture.element.geometry().global(rule[0].position());
  return [x](const Domain& z) {
    return MatrixRT{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, (z == x) ? 1.0 : 0.0}};
  };
}

MatrixRT transposed(const MatrixRT& a)
{
  MatrixRT b;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      b[r][c] = a[c][r];
  return b;
}


// Every entry against the reference written out in the test, bit for bit; a
// general force term shows a wrong or transposed entry of it, and a force at a
// single point a division by gamma in place of the multiplication with its
// reciprocal
void testAgainstReference(Dune::TestSuite& t, const ElementFixture& fixture)
{
  for (const double gamma : {1.0, 3.0, 0.5})
    for (const auto& [name, force] : {std::pair{"x3 G_1", x3G_1}, std::pair{"full force", fullForce},
                                      std::pair{"force at one point", forceAtFirstPoint(fixture)}})
    {
      const VectorCT elementRhs = load(fixture, gamma, force);
      const VectorCT reference = referenceLoadVector(fixture, testMu, testLambda, gamma, force);
      t.check(elementRhs.size() == 24, "24 entries") << elementRhs.size();
      t.check(identical(elementRhs, reference), "every entry equals the reference exactly")
        << name << ", gamma " << gamma << ": " << firstDifference(elementRhs, reference);
    }
}


// The program's force term on the cell: for the shape function of corner c,
// with s_d = +1 on the upper and -1 on the lower bound in direction d,
// component 0 gets (2 mu + lambda)/24 s_1 s_3, component 1 lambda/24 s_2 s_3,
// component 2 nothing
void testWorkedCase(Dune::TestSuite& t, const ElementFixture& cell)
{
  const auto& localView = cell.localView;
  const auto geometry = cell.element.geometry();
  const auto lower = geometry.corner(0);
  const auto upper = geometry.corner(7);

  for (const double gamma : {1.0, 0.5, 3.0})
  {
    const VectorCT elementRhs = load(cell, gamma, x3G_1);
    t.check(elementRhs.size() == 24, "24 entries") << elementRhs.size();
    if (elementRhs.size() != 24)
      continue;

    for (std::size_t k = 0; k < 3; k++)
    {
      const auto& node = localView.tree().child(k);
      for (std::size_t i = 0; i < node.size(); i++)
      {
        const auto corner = geometry.corner(node.finiteElement().localCoefficients().localKey(i).subEntity());
        Domain s;
        for (int d = 0; d < 3; d++)
          s[d] = (corner[d] == upper[d]) ? 1.0 : (corner[d] == lower[d]) ? -1.0 : 0.0;

        const double expected = (k == 0) ? (2 * testMu + testLambda) / 24 * s[0] * s[2]
                              : (k == 1) ? testLambda / 24 * s[1] * s[2]
                              : 0.0;
        // 27 terms, each at most (2 mu + lambda)/2 times its weight, each a few
        // roundings off; the rule integrates these polynomials exactly
        const double tolerance = 64 * eps * (2 * testMu + testLambda);
        const double value = elementRhs[node.localIndex(i)];
        t.check(std::abs(value - expected) <= tolerance, "worked case")
          << "gamma " << gamma << ", corner (" << corner << "), component " << k
          << ": " << value << ", expected " << expected;
      }
    }
  }
}


// A zero force gives zeros; a force and its transpose give the same vector,
// since every stress is symmetric
void testForceForms(Dune::TestSuite& t, const ElementFixture& fixture)
{
  const Func2Tensor zeroForce = [](const Domain&) { return MatrixRT(0.0); };
  const Func2Tensor transposedForce = [](const Domain& z) { return transposed(fullForce(z)); };

  for (const double gamma : {1.0, 0.5})
  {
    const VectorCT zero = load(fixture, gamma, zeroForce);
    t.check(zero.size() == 24, "24 entries") << zero.size();
    for (std::size_t i = 0; i < zero.size(); i++)
      t.check(zero[i] == 0.0, "zero force, zero load") << "gamma " << gamma << ", entry " << i << ": " << zero[i];

    // Each entry sums 27 x 9 products |stress| |force| <= (2 mu + 3 lambda) g 3,
    // with g the largest scaled gradient component, weighted to the volume;
    // a few dozen roundings of that bound separate the two orders of summation
    const auto geometry = fixture.element.geometry();
    const auto edges = geometry.corner(7) - geometry.corner(0);
    const double shortestEdge = std::min({edges[0], edges[1], edges[2]});
    const double g = std::max(1.0, 1.0 / gamma) / shortestEdge;
    const double tolerance = 64 * eps * 9 * (2 * testMu + 3 * testLambda) * g * 3.0 * fixture.volume();

    const VectorCT plain = load(fixture, gamma, fullForce);
    const VectorCT flipped = load(fixture, gamma, transposedForce);
    for (std::size_t i = 0; i < plain.size(); i++)
      t.check(std::abs(plain[i] - flipped[i]) <= tolerance, "force and its transpose give the same load")
        << "gamma " << gamma << ", entry " << i << ": " << plain[i] << " vs " << flipped[i];
  }
}


// With a force in row 1, column 1 only, gamma enters the components 0 and 1
// nowhere, and component 2 only through its x3 derivative, so by 1/gamma
void testGammaDependence(Dune::TestSuite& t, const ElementFixture& fixture)
{
  const Func2Tensor force = [](const Domain&) {
    return MatrixRT{{2.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  };
  const VectorCT base = load(fixture, 1.0, force);
  for (const double gamma : {0.5, 3.0, 4.0})
  {
    const VectorCT elementRhs = load(fixture, gamma, force);
    for (std::size_t k = 0; k < 3; k++)
    {
      const auto& node = fixture.localView.tree().child(k);
      for (std::size_t i = 0; i < node.size(); i++)
      {
        const std::size_t row = node.localIndex(i);
        if (k < 2)
          t.check(elementRhs[row] == base[row], "components 0 and 1 independent of gamma")
            << "gamma " << gamma << ", entry " << row << ": " << elementRhs[row] << " vs " << base[row];
        else
        {
          // 27 terms of one sign, each a few roundings away
          const double expected = base[row] / gamma;
          t.check(expected != 0.0 and std::abs(elementRhs[row] - expected) <= 64 * eps * std::abs(expected),
                  "component 2 scales with 1/gamma")
            << "gamma " << gamma << ", entry " << row << ": " << elementRhs[row] << ", expected " << expected;
        }
      }
    }
  }
}


// The vector handed in may have any size and values: it comes back with
// localView.size() entries, as from an empty one
void testHandedInVector(Dune::TestSuite& t, const ElementFixture& fixture)
{
  const VectorCT fresh = load(fixture, 0.5, fullForce);
  struct Case { std::size_t size; double value; };
  const std::vector<Case> cases = {{0, 0.0}, {24, 42.0}, {30, -7.0}, {3, 1e300}};
  for (const auto& c : cases)
  {
    VectorCT handedIn(c.size);
    handedIn = c.value;
    const VectorCT result = load(fixture, 0.5, fullForce, handedIn);
    t.check(result.size() == fixture.localView.size(), "localView.size() entries")
      << c.size << " entries came back with " << result.size();
    t.check(identical(result, fresh), "no trace of the old contents")
      << c.size << " entries of " << c.value << ": " << firstDifference(result, fresh);
  }
}


// Per quadrature point mu once and lambda three times for each of the 24
// unknowns, the force term nine times for each, always at the point's global
// position; and nothing printed
void testEvaluationsAndOutput(Dune::TestSuite& t, const ElementFixture& fixture)
{
  PositionCounts muCalls, lambdaCalls, forceCalls;
  auto mu = boundLocalFunction(countingFunction(testMu, muCalls), fixture);
  auto lambda = boundLocalFunction(countingFunction(testLambda, lambdaCalls), fixture);
  const auto forceTerm = boundLocalFunction(countingFunction(MatrixRT(1.0), forceCalls), fixture);

  VectorCT elementRhs;
  const std::string output = coutOf([&] {
    computeElementLoadVector(fixture.localView, mu, lambda, 0.5, elementRhs, forceTerm);
  });
  t.check(output.empty(), "prints nothing") << "printed\n" << output;

  struct Count { const char* name; const PositionCounts& calls; std::size_t perPoint; };
  const std::vector<Count> counts = {{"mu", muCalls, 24}, {"lambda", lambdaCalls, 72}, {"force term", forceCalls, 216}};
  for (const auto& c : counts)
  {
    const auto expected = countsAtQuadraturePoints(fixture, c.perPoint);
    t.check(totalCount(c.calls) == 27 * c.perPoint, "evaluated 27 x per point")
      << c.name << ": " << totalCount(c.calls) << ", expected " << 27 * c.perPoint;
    t.check(c.calls == expected, "evaluated at the quadrature points, equally often at each")
      << c.name << ": got " << describe(c.calls) << "\nexpected " << describe(expected);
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

  Dune::TestSuite worked("worked case, " + cell.name);
  testWorkedCase(worked, cell);
  t.subTest(worked);

  for (const ElementFixture* fixture : {&cell, &refined, &middle, &unequalEdges})
  {
    Dune::TestSuite reference("against the reference, " + fixture->name);
    testAgainstReference(reference, *fixture);
    t.subTest(reference);

    Dune::TestSuite forms("zero and transposed force, " + fixture->name);
    testForceForms(forms, *fixture);
    t.subTest(forms);

    Dune::TestSuite gamma("gamma dependence, " + fixture->name);
    testGammaDependence(gamma, *fixture);
    t.subTest(gamma);

    Dune::TestSuite evaluations("evaluations and output, " + fixture->name);
    testEvaluationsAndOutput(evaluations, *fixture);
    t.subTest(evaluations);
  }

  Dune::TestSuite handedIn("handed-in vector, " + cell.name);
  testHandedInVector(handedIn, cell);
  t.subTest(handedIn);

  return t.exit();
}
