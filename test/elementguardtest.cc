// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#include <config.h>

#include <cstddef>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <dune/common/exceptions.hh>
#include <dune/common/parallel/mpihelper.hh>
#include <dune/common/test/testsuite.hh>

#include "src/elementassembly.hh"
#include "elementfixture.hh"

// The three element routines
enum class Routine { stiffness, olderStiffness, load };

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
  // A force in row 1, column 1 only: gamma enters the load of components 0 and 1 nowhere
  const MatrixRT force = {{2.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  const auto forceTerm = localFunctionOf(countingFunction(force, c.forceCalls), fixture, binding.force);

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
        zeros = result.elementRhs[i] == 0.0;
      t.check(zeros, "vector of 24 zeros") << name << ": " << result.elementRhs.size() << " entries";
    }

    t.check(totalCount(result.muCalls) == c.muBefore and totalCount(result.lambdaCalls) == c.lambdaBefore
            and totalCount(result.forceCalls) == c.forceBefore, "thrown at the first evaluation of the unbound function")
      << name << ": mu " << totalCount(result.muCalls) << ", lambda " << totalCount(result.lambdaCalls)
      << ", force term " << totalCount(result.forceCalls) << " evaluations; expected " << c.muBefore << ", "
      << c.lambdaBefore << ", " << c.forceBefore;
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
