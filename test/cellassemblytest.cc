// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#include <config.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <dune/common/parallel/mpihelper.hh>
#include <dune/common/test/testsuite.hh>

#include <dune/istl/matrix.hh>
#include <dune/istl/matrixindexset.hh>

#include "src/cellassembly.hh"
#include "test/cellfixture.hh"

using namespace CellFixture;

// A force term with entries in every row, varying in all three directions
Func2Tensor generalForce()
{
  return [](const Domain& z) {
    return MatrixRT{{z[0], 2.0*z[1], 0.0}, {0.0, z[2]*z[2], z[0]}, {1.0, 0.0, z[1] - z[2]}};
  };
}

// The system as assembleCellProblem returns it
struct AssembledSystem
{
  MatrixCT matrix;
  VectorCT b;
  std::string output;
};

AssembledSystem assemble(CellProblem& cell, double gamma, const Func2Tensor& forceTerm)
{
  AssembledSystem system;
  CaptureCout capture;
  assembleCellProblem(cell.basis, cell.muLocal, cell.lambdaLocal, gamma, system.matrix, system.b, forceTerm);
  system.output = capture.str();
  return system;
}

// The same system folded here from the element routines: each element entry
// goes to the global row and column of its unknowns, rows ascending, columns
// ascending within a row, element after element
struct FoldedSystem
{
  Dune::Matrix<double> matrix;
  std::vector<double> b;
};

FoldedSystem fold(const CellProblem& cell, double gamma, const Func2Tensor& forceTerm)
{
  const auto& basis = cell.basis;
  const std::size_t n = basis.size();
  FoldedSystem folded;
  folded.matrix.setSize(n+3, n+3);
  folded.matrix = 0;
  folded.b.assign(n+3, 0.0);

  auto mu = constantLocalFunction(CellFixture::mu, cell.gridView);
  auto lambda = constantLocalFunction(CellFixture::lambda, cell.gridView);
  auto load = localFunction(Dune::Functions::makeGridViewFunction(forceTerm, cell.gridView));
  auto localView = basis.localView();

  CaptureCout silence;
  for (const auto& element : elements(cell.gridView))
  {
    localView.bind(element);
    mu.bind(element);
    lambda.bind(element);
    load.bind(element);

    Dune::Matrix<double> elementMatrix;
    computeElementStiffnessMatrix(localView, elementMatrix, mu, lambda, gamma);
    VectorCT elementRhs;
    computeElementLoadVector(localView, mu, lambda, gamma, elementRhs, load);

    const std::size_t nLocal = localView.size();
    auto global = [&](std::size_t l) { return l < nLocal ? localView.index(l)[0] : n + (l - nLocal); };
    for (std::size_t i = 0; i < nLocal+3; i++)
      for (std::size_t j = 0; j < nLocal+3; j++)
        folded.matrix[global(i)][global(j)] += elementMatrix[i][j];
    for (std::size_t p = 0; p < nLocal; p++)
      folded.b[global(p)] += elementRhs[p];
  }
  return folded;
}

const char* blockName(std::size_t r, std::size_t c, std::size_t n)
{
  if (r < n and c < n) return "displacement block";
  if (r >= n and c >= n) return "strain-mode block";
  return "strain-mode coupling";
}

// The assembled system holds exactly the folded element contributions, on
// exactly the occupation pattern; the order of the additions is the same,
// so the sums agree to the last bit
Dune::TestSuite testFold()
{
  Dune::TestSuite t("assembled system is the fold of the element systems");

  struct Case { int n; double gamma; Func2Tensor force; const char* forceName; };
  const std::vector<Case> cases = {
    {1, 1.0, x3G_1(), "x3G_1"},
    {1, 0.5, generalForce(), "general"},
    {2, 1.0, x3G_1(), "x3G_1"},
    {2, 2.0, generalForce(), "general"},
  };

  for (const auto& c : cases)
  {
    std::ostringstream name;
    name << "n = " << c.n << ", gamma = " << c.gamma << ", force " << c.forceName;
    Dune::TestSuite tc(name.str());

    CellProblem cell(c.n);
    const std::size_t n = cell.basis.size();
    const AssembledSystem system = assemble(cell, c.gamma, c.force);
    const FoldedSystem folded = fold(cell, c.gamma, c.force);

    Dune::MatrixIndexSet nb;
    {
      CaptureCout silence;
      getOccupationPattern(cell.basis, nb);
    }
    MatrixCT pattern;
    nb.exportIdx(pattern);

    tc.require(system.matrix.N() == n+3 and system.matrix.M() == n+3, "matrix (size + 3) x (size + 3)")
      << system.matrix.N() << " x " << system.matrix.M();
    tc.require(system.b.size() == n+3, "b has size + 3 entries") << system.b.size();
    tc.check(system.matrix.nonzeroes() == pattern.nonzeroes(), "matrix has the pattern's entries")
      << system.matrix.nonzeroes() << " vs " << pattern.nonzeroes();

    for (std::size_t r = 0; r < n+3; r++)
      for (std::size_t col = 0; col < n+3; col++)
      {
        tc.check(system.matrix.exists(r, col) == pattern.exists(r, col), "matrix entry exactly where the pattern has one")
          << "(" << r << ", " << col << ")";
        const double assembled = system.matrix.exists(r, col) ? system.matrix[r][col][0][0] : 0.0;
        tc.check(assembled == folded.matrix[r][col], blockName(r, col, n))
          << "(" << r << ", " << col << "): assembled " << assembled << ", folded " << folded.matrix[r][col];
      }

    for (std::size_t p = 0; p < n+3; p++)
      tc.check(system.b[p] == folded.b[p], "load entry") << p << ": assembled " << system.b[p] << ", folded " << folded.b[p];
    for (std::size_t m = n; m < n+3; m++)
      tc.check(system.b[m] == 0.0, "strain-mode load entry exactly 0") << m << ": " << system.b[m];

    // The matrix is symmetric up to rounding: its two triangles are formed by
    // different products, each entry a sum of at most 8 elements times
    // 8 quadrature points of 9 products, so they differ by some ulps of the
    // largest entry
    double largest = 0.0;
    for (std::size_t r = 0; r < n+3; r++)
      for (std::size_t col = 0; col < n+3; col++)
        largest = std::max(largest, std::abs(folded.matrix[r][col]));
    const double roundingTolerance = 1e-12 * largest;
    for (std::size_t r = 0; r < n+3; r++)
      for (std::size_t col = 0; col < r; col++)
        tc.check(std::abs(folded.matrix[r][col] - folded.matrix[col][r]) <= roundingTolerance, "symmetric")
          << "(" << r << ", " << col << "): " << folded.matrix[r][col] << " vs " << folded.matrix[col][r];

    // On several elements every force term here gives a load
    if (c.n > 1)
    {
      bool anyLoad = false;
      for (std::size_t p = 0; p < n; p++)
        anyLoad = anyLoad or system.b[p] != 0.0;
      tc.check(anyLoad, "load not all zero");
    }

    t.subTest(tc);
  }
  return t;
}

// The caller's material functions stay bound to the last element visited,
// whatever their state before the call
Dune::TestSuite testMaterialBinding()
{
  Dune::TestSuite t("material functions bound to the last element");

  for (bool boundBefore : {false, true})
  {
    CellProblem cell(2);
    std::vector<CellGridType::Codim<0>::Entity> order;
    for (const auto& element : elements(cell.gridView))
      order.push_back(element);
    if (boundBefore)
    {
      cell.muLocal.bind(order.front());
      cell.lambdaLocal.bind(order.front());
    }

    assemble(cell, 1.0, x3G_1());

    const char* state = boundBefore ? "bound to the first element before" : "unbound before";
    t.require(cell.muLocal.bound() and cell.lambdaLocal.bound(), "bound after the call") << state;
    t.check(cell.muLocal.localContext() == order.back(), "mu on the last element") << state;
    t.check(cell.lambdaLocal.localContext() == order.back(), "lambda on the last element") << state;

    const Domain center({0.5, 0.5, 0.5});
    t.check(cell.muLocal(center) == CellFixture::mu, "mu evaluates without a bind") << cell.muLocal(center);
    t.check(cell.lambdaLocal(center) == CellFixture::lambda, "lambda evaluates without a bind") << cell.lambdaLocal(center);
  }
  return t;
}

// What the assembly prints: its message, the pattern lines, the zero matrix,
// then per element the strain modes before each of the two element matrices
Dune::TestSuite testConsoleOutput()
{
  Dune::TestSuite t("console output of the assembly");

  struct Case { int n; std::size_t elements; std::string counter; std::string phiIndex; };
  const std::vector<Case> cases = {
    {1, 1, "maxCounter: 5", "maxPhiIndex: 6"},
    {2, 8, "maxCounter: 35", "maxPhiIndex: 36"},
  };

  for (const auto& c : cases)
  {
    CellProblem cell(c.n);
    const std::size_t size = cell.basis.size() + 3;
    const AssembledSystem system = assemble(cell, 1.0, x3G_1());

    std::istringstream in(system.output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line); )
      lines.push_back(line);

    // Titles and the number of rows printed under each
    struct Block { std::string title; std::size_t rows; };
    const std::string dims3 = " [n=3,m=3,rowdim=3,coldim=3]";
    const std::string dims27 = " [n=27,m=27,rowdim=27,coldim=27]";
    const std::string dimsGlobal = " [n=" + std::to_string(size) + ",m=" + std::to_string(size)
      + ",rowdim=" + std::to_string(size) + ",coldim=" + std::to_string(size) + "]";
    std::vector<Block> expected = {
      {"assemble stiffnessmatrix begins.", 0}, {c.counter, 0}, {c.phiIndex, 0},
      {"matrix built with a MatrixIndexSet" + dimsGlobal, size},
    };
    for (std::size_t e = 0; e < c.elements; e++)
      for (const std::string matrixTitle : {"ElementMatrix", "TESTElementMatrix"})
      {
        for (const std::string mode : {"G_1", "G_2", "G_3"})
          expected.push_back({mode + dims3, 3});
        expected.push_back({matrixTitle + dims27, 27});
      }

    std::vector<Block> got;
    for (const auto& line : lines)
      if (line.rfind("--", 0) == 0 and not got.empty())
        got.back().rows++;
      else
        got.push_back({line, 0});

    std::ostringstream name;
    name << "n = " << c.n;
    t.check(got.size() == expected.size(), "number of blocks") << name.str() << ": " << got.size() << " vs " << expected.size();
    for (std::size_t k = 0; k < std::min(got.size(), expected.size()); k++)
    {
      t.check(got[k].title == expected[k].title, "block in its place")
        << name.str() << ", block " << k << ": \"" << got[k].title << "\", expected \"" << expected[k].title << "\"";
      t.check(got[k].rows == expected[k].rows, "rows under the title")
        << name.str() << ", \"" << got[k].title << "\": " << got[k].rows << " rows, expected " << expected[k].rows;
    }

    // The matrix printed right after the pattern is all zero; positions
    // outside the pattern show as "."
    if (lines.size() < 4 + size)
      continue;
    std::size_t zeros = 0;
    for (std::size_t r = 0; r < size; r++)
    {
      std::istringstream row(lines[4 + r]);
      std::string dash, index, entry;
      row >> dash >> index;
      t.check(index == std::to_string(r), "row number") << name.str() << ": \"" << lines[4 + r] << "\"";
      std::size_t entries = 0;
      while (row >> entry)
      {
        entries++;
        zeros += (entry == "0.00e+00");
        t.check(entry == "0.00e+00" or entry == ".", "zero or absent entry") << name.str() << ", row " << r << ": " << entry;
      }
      t.check(entries == size, "entries per row") << name.str() << ", row " << r << ": " << entries;
    }
    t.check(zeros == system.matrix.nonzeroes(), "one zero per pattern position")
      << name.str() << ": " << zeros << " vs " << system.matrix.nonzeroes();
  }
  return t;
}

// A failed requirement or an exception of the assembly ends the test with its text
int main(int argc, char** argv) try
{
  Dune::MPIHelper::instance(argc, argv);
  Dune::TestSuite t;
  t.subTest(testFold());
  t.subTest(testMaterialBinding());
  t.subTest(testConsoleOutput());
  return t.exit();
}
catch (const std::exception& e)
{
  std::cerr << "exception: " << e.what() << std::endl;
  return 1;
}
