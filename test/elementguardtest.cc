// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#include <config.h>

#include <cmath>
#include <cstddef>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <dune/common/exceptions.hh>
#include <dune/common/parallel/mpihelper.hh>
#include <dune/common/test/testsuite.hh>

#include "src/elementassembly.hh"
#include "elementfixture.hh"

// The three element routines
enum class Routine { stiffness, olderStiffness, load };

const std::vector<Routine> routines = {Routine::stiffness, Routine::olderStiffness, Routine::load};

std::string nameOf(Routine routine)
{
  switch (routine)
  {
    case Routine::stiffness: return "computeElementStiffnessMatrix";
    case Routine::olderStiffness: return "computeElementStiffnessMatrixOLD";
    default: return "computeElementLoadVector";
  }
}

// Which of mu, lambda and the force term are bound to the element
struct Binding
{
  bool mu, lambda, force;
};

constexpr Binding allBound = {true, true, true};

template<class PointFunction>
auto localFunctionOf(const PointFunction& f, const ElementFixture& fixture, bool bound)
{
  return bound ? boundLocalFunction(f, fixture) : unboundLocalFunction(f, fixture);
}

// What one call of a routine did: the exception it ended with, what it
// printed, how often it called each point function, and what became of the
// matrix and the vector handed to it
struct Call
{
  std::string exception;
  std::string message;
  std::string output;
  PositionCounts muCalls, lambdaCalls, forceCalls;
  ElementMatrix elementMatrix;
  VectorCT elementRhs;
};

// Sentinel entries of the matrix and the vector handed in
constexpr double sentinel = 42.0;

Call call(Routine routine, const ElementFixture& fixture, Binding binding, double gamma)
{
  Call c;
  auto mu = localFunctionOf(countingFunction(testMu, c.muCalls), fixture, binding.mu);
  auto lambda = localFunctionOf(countingFunction(testLambda, c.lambdaCalls), fixture, binding.lambda);
  const auto forceTerm = localFunctionOf(countingFunction(MatrixRT(1.0), c.forceCalls), fixture, binding.force);

  // Both of another size than the routines give them
  c.elementMatrix.setSize(5, 7);
  c.elementMatrix = sentinel;
  c.elementRhs.resize(5);
  c.elementRhs = sentinel;

  c.output = coutOf([&] {
    try {
      if (routine == Routine::stiffness)
        computeElementStiffnessMatrix(fixture.localView, c.elementMatrix, mu, lambda, gamma);
      else if (routine == Routine::olderStiffness)
        computeElementStiffnessMatrixOLD(fixture.localView, c.elementMatrix, mu, lambda, gamma);
      else
        computeElementLoadVector(fixture.localView, mu, lambda, gamma, c.elementRhs, forceTerm);
    }
    catch (const std::bad_optional_access& e) {
      c.exception = "std::bad_optional_access";
      c.message = e.what();
    }
    catch (const Dune::RangeError& e) {
      c.exception = "Dune::RangeError";
      c.message = e.what();
    }
  });
  return c;
}

std::string thrown(const Call& c)
{
  return c.exception.empty() ? "nothing thrown" : c.exception + " (" + c.message + ")";
}


// An unbound mu, lambda or force term ends the call with
// std::bad_optional_access at its first evaluation: the stiffness routines have
// printed the strain modes and sized and zeroed the matrix, the load routine
// has sized and zeroed the vector, and no entry has been added to yet. The
// first stress evaluates mu once, then lambda three times; then the load
// routine evaluates the force term.
void testUnboundFunctions(Dune::TestSuite& t, const ElementFixture& cell)
{
  struct Case
  {
    Routine routine;
    std::string unbound;
    Binding binding;
    std::size_t muBefore, lambdaBefore, forceBefore;
  };
  std::vector<Case> cases;
  for (const Routine routine : {Routine::stiffness, Routine::olderStiffness})
  {
    cases.push_back({routine, "mu", {false, true, true}, 0, 0, 0});
    cases.push_back({routine, "lambda", {true, false, true}, 1, 0, 0});
    cases.push_back({routine, "mu and lambda", {false, false, true}, 0, 0, 0});
  }
  cases.push_back({Routine::load, "mu", {false, true, true}, 0, 0, 0});
  cases.push_back({Routine::load, "lambda", {true, false, true}, 1, 0, 0});
  cases.push_back({Routine::load, "force term", {true, true, false}, 1, 3, 0});

  const std::size_t n = cell.localView.size();
  for (const auto& c : cases)
  {
    const std::string name = nameOf(c.routine) + ", " + c.unbound + " unbound";
    const Call result = call(c.routine, cell, c.binding, 1.0);
    const bool stiffness = (c.routine != Routine::load);

    t.check(result.exception == "std::bad_optional_access", "std::bad_optional_access")
      << name << ": " << thrown(result);
    t.check(result.output == (stiffness ? strainModeText() : std::string()), "printed the strain modes, if any")
      << name << ": printed\n" << result.output;

    if (stiffness)
    {
      bool zeros = (result.elementMatrix.N() == n + 3 and result.elementMatrix.M() == n + 3);
      for (std::size_t r = 0; zeros and r < n + 3; r++)
        for (std::size_t col = 0; col < n + 3; col++)
          zeros = zeros and result.elementMatrix[r][col] == 0.0;
      t.check(zeros, "matrix 27 x 27, all zero")
        << name << ": " << result.elementMatrix.N() << " x " << result.elementMatrix.M();
    }
    else
    {
      bool zeros = (result.elementRhs.size() == n);
      for (std::size_t i = 0; zeros and i < n; i++)
        zeros = zeros and result.elementRhs[i] == 0.0;
      t.check(zeros, "vector of 24 zeros") << name << ": " << result.elementRhs.size() << " entries";
    }

    t.check(totalCount(result.muCalls) == c.muBefore and totalCount(result.lambdaCalls) == c.lambdaBefore
            and totalCount(result.forceCalls) == c.forceBefore, "thrown at the first evaluation of the unbound function")
      << name << ": mu " << totalCount(result.muCalls) << ", lambda " << totalCount(result.lambdaCalls)
      << ", force term " << totalCount(result.forceCalls) << " evaluations; expected " << c.muBefore << ", "
      << c.lambdaBefore << ", " << c.forceBefore;
  }
}


// gamma whose reciprocal is not finite: zero of either sign, values so small
// that 1/gamma overflows, NaN. Each routine refuses it with Dune::RangeError
// before it prints, evaluates or touches anything, and says what gamma was.
void testRefusedGamma(Dune::TestSuite& t, const ElementFixture& cell)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Routine routine : routines)
    for (const double gamma : {0.0, -0.0, 1e-310, -1e-310, nan})
    {
      std::ostringstream name;
      name << nameOf(routine) << ", gamma " << gamma;
      const Call c = call(routine, cell, allBound, gamma);

      // The text after the location of the throw
      const auto start = c.message.find("]: ");
      const std::string text = (start == std::string::npos) ? c.message : c.message.substr(start + 3);
      std::ostringstream value;
      value << "gamma = " << gamma;
      t.check(c.exception == "Dune::RangeError", "Dune::RangeError") << name.str() << ": " << thrown(c);
      t.check(text.find(value.str()) != std::string::npos, "the message says what gamma was")
        << name.str() << ": " << c.message;
      t.check(c.output.empty(), "nothing printed") << name.str() << ": printed\n" << c.output;
      t.check(c.muCalls.empty() and c.lambdaCalls.empty() and c.forceCalls.empty(), "nothing evaluated")
        << name.str() << ": " << totalCount(c.muCalls) << " mu, " << totalCount(c.lambdaCalls) << " lambda, "
        << totalCount(c.forceCalls) << " force term";

      bool untouched = (c.elementMatrix.N() == 5 and c.elementMatrix.M() == 7 and c.elementRhs.size() == 5);
      for (std::size_t r = 0; untouched and r < 5; r++)
      {
        untouched = untouched and c.elementRhs[r] == sentinel;
        for (std::size_t col = 0; col < 7; col++)
          untouched = untouched and c.elementMatrix[r][col] == sentinel;
      }
      t.check(untouched, "matrix and vector untouched") << name.str() << ": matrix " << c.elementMatrix.N()
        << " x " << c.elementMatrix.M() << ", vector of " << c.elementRhs.size();
    }
}


// gamma at the edges of what is accepted: a subnormal whose reciprocal is still
// finite, a large finite value and both infinities. Each call runs to the end,
// as with gamma = 1: it prints the same, evaluates as often and fills a
// result of the same size; the strain-mode block, which no gradient enters,
// is the same bit for bit. Where |1/gamma| <= 1 every entry is finite; with
// 1/gamma = 1e308 the x3 derivatives overflow in the arithmetic that follows,
// which the guard does not ask about.
void testAcceptedGamma(Dune::TestSuite& t, const ElementFixture& cell)
{
  const double inf = std::numeric_limits<double>::infinity();
  const std::size_t o = cell.localView.size();
  for (const Routine routine : routines)
  {
    const bool stiffness = (routine != Routine::load);
    const Call base = call(routine, cell, allBound, 1.0);
    for (const double gamma : {1e-308, -1e-308, 1e300, inf, -inf})
    {
      std::ostringstream name;
      name << nameOf(routine) << ", gamma " << gamma;
      const Call c = call(routine, cell, allBound, gamma);

      t.check(c.exception.empty(), "accepted") << name.str() << ": " << thrown(c);
      t.check(c.output == base.output, "printed as with gamma 1") << name.str() << ": printed\n" << c.output;
      t.check(c.muCalls == base.muCalls and c.lambdaCalls == base.lambdaCalls and c.forceCalls == base.forceCalls,
              "evaluated as with gamma 1")
        << name.str() << ": " << totalCount(c.muCalls) << " mu, " << totalCount(c.lambdaCalls) << " lambda, "
        << totalCount(c.forceCalls) << " force term";

      std::vector<double> entries;
      if (stiffness)
      {
        const bool sized = (c.elementMatrix.N() == o + 3 and c.elementMatrix.M() == o + 3);
        t.check(sized, "matrix 27 x 27") << name.str() << ": " << c.elementMatrix.N() << " x " << c.elementMatrix.M();
        if (not sized)
          continue;
        for (std::size_t m = 0; m < 3; m++)
          for (std::size_t n = 0; n < 3; n++)
            t.check(c.elementMatrix[o + m][o + n] == base.elementMatrix[o + m][o + n], "strain-mode block as with gamma 1")
              << name.str() << " (" << o + m << "," << o + n << "): " << c.elementMatrix[o + m][o + n]
              << " vs " << base.elementMatrix[o + m][o + n];
        for (std::size_t r = 0; r < o + 3; r++)
          for (std::size_t col = 0; col < o + 3; col++)
            entries.push_back(c.elementMatrix[r][col]);
      }
      else
      {
        t.check(c.elementRhs.size() == o, "vector of 24") << name.str() << ": " << c.elementRhs.size();
        for (std::size_t i = 0; i < o; i++)
          entries.push_back(c.elementRhs[i]);
      }

      if (std::abs(gamma) >= 1.0)
        for (std::size_t e = 0; e < entries.size(); e++)
          t.check(std::isfinite(entries[e]), "finite entries") << name.str() << ", entry " << e << ": " << entries[e];
    }
  }
}


// Any other exception ends the test with its text
int main(int argc, char** argv) try
{
  Dune::MPIHelper::instance(argc, argv);
  Dune::TestSuite t;

  const ElementFixture cell(1, 0);

  Dune::TestSuite unbound("unbound functions, " + cell.name);
  testUnboundFunctions(unbound, cell);
  t.subTest(unbound);

  Dune::TestSuite refused("refused gamma, " + cell.name);
  testRefusedGamma(refused, cell);
  t.subTest(refused);

  Dune::TestSuite accepted("accepted gamma, " + cell.name);
  testAcceptedGamma(accepted, cell);
  t.subTest(accepted);

  return t.exit();
}
catch (const Dune::Exception& e)
{
  std::cerr << "Dune exception: " << e.what() << std::endl;
  return 1;
}
catch (const std::exception& e)
{
  std::cerr << "exception: " << e.what() << std::endl;
  return 1;
}
