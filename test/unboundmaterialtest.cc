// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#include <config.h>

// The local functions of dune-functions 2.9 assert that they are bound before
// they evaluate; without assertions an unbound one reads an empty optional
#ifdef NDEBUG
#error "this test needs assertions: build it without NDEBUG"
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dune/common/parallel/mpihelper.hh>
#include <dune/common/test/testsuite.hh>

#include "src/elementassembly.hh"
#include "elementfixture.hh"

// How a child process ended and what it wrote
struct ChildRun
{
  bool exited = false;
  int exitStatus = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

std::string contents(std::FILE* file)
{
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;)
    text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

// Run f in a child process of its own, with its standard output and error
// stream caught in files; the child sets up MPI and its grid itself
ChildRun runInChild(int argc, char** argv, const std::function<void(const ElementFixture&)>& f)
{
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);

  const pid_t pid = fork();
  if (pid < 0)
  {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0)
  {
    // The expected abort leaves no core file behind
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    try {
      Dune::MPIHelper::instance(argc, argv);
      const ElementFixture cell(1, 0);
      f(cell);
    }
    catch (const std::exception& e) {
      std::cerr << "exception: " << e.what() << std::endl;
      std::_Exit(3);
    }
    std::cout.flush();
    std::exit(0);
  }

  int status = 0;
  waitpid(pid, &status, 0);
  ChildRun run;
  run.exited = WIFEXITED(status);
  run.exitStatus = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.out = contents(out);
  run.err = contents(err);
  return run;
}

// Material and force functions, each bound to the cell element or not
struct Binding
{
  bool mu, lambda, force;
};

template<class PointFunction>
auto localFunctionOf(const PointFunction& f, const ElementFixture& cell, bool bound)
{
  return bound ? boundLocalFunction(f, cell) : unboundLocalFunction(f, cell);
}

const Func2Tensor x3G_1 = [](const Domain& z) {
  return MatrixRT{{z[2], 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
};

std::function<void(const ElementFixture&)> stiffnessCall(bool older, Binding binding)
{
  return [older, binding](const ElementFixture& cell) {
    const auto mu = localFunctionOf(constantFunction(testMu), cell, binding.mu);
    const auto lambda = localFunctionOf(constantFunction(testLambda), cell, binding.lambda);
    ElementMatrix elementMatrix;
    if (older)
      computeElementStiffnessMatrixOLD(cell.localView, elementMatrix, mu, lambda, 1.0);
    else
      computeElementStiffnessMatrix(cell.localView, elementMatrix, mu, lambda, 1.0);
  };
}

std::function<void(const ElementFixture&)> loadCall(Binding binding)
{
  return [binding](const ElementFixture& cell) {
    auto mu = localFunctionOf(constantFunction(testMu), cell, binding.mu);
    auto lambda = localFunctionOf(constantFunction(testLambda), cell, binding.lambda);
    const auto forceTerm = localFunctionOf(x3G_1, cell, binding.force);
    VectorCT elementRhs;
    computeElementLoadVector(cell.localView, mu, lambda, 1.0, elementRhs, forceTerm);
  };
}

int main(int argc, char** argv)
{
  Dune::TestSuite t;

  const std::string modes = strainModeText();
  const std::string assertion = "!!geometry_";

  // A call that completes ends the child with status 0; an unbound function
  // ends it in the assertion, after the strain modes of a stiffness routine
  struct Case
  {
    std::string name;
    std::function<void(const ElementFixture&)> call;
    bool aborts;
    std::string expectedOut;
  };
  const std::vector<Case> cases = {
    {"stiffness, all bound", stiffnessCall(false, {true, true, true}), false, modes},
    {"stiffness, mu and lambda unbound", stiffnessCall(false, {false, false, true}), true, modes},
    {"stiffness, lambda unbound", stiffnessCall(false, {true, false, true}), true, modes},
    {"older stiffness, all bound", stiffnessCall(true, {true, true, true}), false, modes},
    {"older stiffness, mu and lambda unbound", stiffnessCall(true, {false, false, true}), true, modes},
    {"load, all bound", loadCall({true, true, true}), false, ""},
    {"load, mu and lambda unbound", loadCall({false, false, true}), true, ""},
    {"load, force term unbound", loadCall({true, true, false}), true, ""},
  };

  for (const auto& c : cases)
  {
    const ChildRun run = runInChild(argc, argv, c.call);
    if (c.aborts)
    {
      t.check(run.signal == SIGABRT, "aborts") << c.name << ": "
        << (run.exited ? "exit status " + std::to_string(run.exitStatus) : "signal " + std::to_string(run.signal))
        << "\nerror stream:\n" << run.err;
      t.check(run.err.find(assertion) != std::string::npos, "in the assertion of the unbound local function")
        << c.name << ": error stream\n" << run.err;
    }
    else
    {
      t.check(run.exited and run.exitStatus == 0, "completes") << c.name << ": "
        << (run.exited ? "exit status " + std::to_string(run.exitStatus) : "signal " + std::to_string(run.signal))
        << "\nerror stream:\n" << run.err;
      t.check(run.err.empty(), "nothing on the error stream") << c.name << ":\n" << run.err;
    }
    t.check(run.out == c.expectedOut, "printed before the end") << c.name << ": printed\n" << run.out
      << "expected\n" << c.expectedOut;
  }

  return t.exit();
}
