// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#include <config.h>

#include <cstddef>
#include <exception>
#include <iostream>
#include <set>
#include <string>
#include <utility>

#include <dune/common/parallel/mpihelper.hh>
#include <dune/common/test/testsuite.hh>

#include <dune/istl/matrixindexset.hh>

#include "src/cellassembly.hh"
#include "test/cellfixture.hh"

using namespace CellFixture;
using Position = std::pair<std::size_t,std::size_t>;

// The pattern as a matrix, so that positions can be looked up
template<class Basis>
MatrixCT patternMatrix(const Basis& basis, std::string& output)
{
  Dune::MatrixIndexSet nb;
  {
    CaptureCout capture;
    getOccupationPattern(basis, nb);
    output = capture.str();
  }
  MatrixCT pattern;
  nb.exportIdx(pattern);
  return pattern;
}

// One element of the cell: its six displacement unknowns couple with each
// other and with the three strain modes, so the pattern is full
Dune::TestSuite testCellPattern()
{
  Dune::TestSuite t("pattern on the cell");
  CellProblem cell(1);
  std::string output;
  const MatrixCT pattern = patternMatrix(cell.basis, output);

  t.check(pattern.N() == 9 and pattern.M() == 9, "9 x 9")
    << pattern.N() << " x " << pattern.M();
  t.check(pattern.nonzeroes() == 81, "81 positions") << pattern.nonzeroes();
  for (std::size_t r = 0; r < pattern.N(); r++)
    for (std::size_t c = 0; c < pattern.M(); c++)
      t.check(pattern.exists(r, c), "position present") << "(" << r << ", " << c << ")";

  // The largest displacement index and the first strain-mode index
  t.check(output == "maxCounter: 5\nmaxPhiIndex: 6\n", "the two lines on std::cout")
    << "got \"" << output << "\"";
  return t;
}

// 2 x 2 x 2 elements: the periodic identification leaves four classes in
// each of the layers x3 = -1/2, 0, 1/2, and every element touches all four
// classes of its two layers, so the layers x3 = -1/2 and x3 = 1/2 never meet
Dune::TestSuite testGridPattern()
{
  Dune::TestSuite t("pattern on 2 x 2 x 2 elements");
  CellProblem cell(2);
  const auto& basis = cell.basis;
  const std::size_t n = basis.size();
  std::string output;
  const MatrixCT pattern = patternMatrix(basis, output);

  t.check(n == 36, "basis size 3 * 12") << n;
  t.require(pattern.N() == n+3 and pattern.M() == n+3, "(size + 3) x (size + 3)")
    << pattern.N() << " x " << pattern.M();

  // The couplings expected: displacement unknowns on a common element,
  // every displacement unknown with the strain modes, the strain-mode block
  std::set<Position> expected;
  auto localView = basis.localView();
  for (const auto& element : elements(cell.gridView))
  {
    localView.bind(element);
    for (std::size_t i = 0; i < localView.size(); i++)
      for (std::size_t j = 0; j < localView.size(); j++)
        expected.insert({localView.index(i)[0], localView.index(j)[0]});
  }
  for (std::size_t p = 0; p < n+3; p++)
    for (std::size_t m = n; m < n+3; m++)
    {
      expected.insert({p, m});
      expected.insert({m, p});
    }

  for (std::size_t r = 0; r < n+3; r++)
    for (std::size_t c = 0; c < n+3; c++)
      t.check(pattern.exists(r, c) == (expected.count({r, c}) == 1), "coupled exactly when expected")
        << "(" << r << ", " << c << "): in pattern " << pattern.exists(r, c);

  // Count by layers: 16 + 32 + 16 + 32 + 16 coupled pairs of scalar classes,
  // times 9 component pairs, plus 2 * 36 * 3 + 9 strain-mode positions
  t.check(pattern.nonzeroes() == 112*9 + 2*36*3 + 9, "1233 positions") << pattern.nonzeroes();

  // The unknowns of the bottom and the top face do not couple
  std::set<std::size_t> bottom, top;
  for (const auto& element : elements(cell.gridView))
  {
    localView.bind(element);
    const auto& node = localView.tree().child(0);
    const auto geometry = element.geometry();
    for (std::size_t i = 0; i < node.size(); i++)
    {
      const auto& key = node.finiteElement().localCoefficients().localKey(i);
      const double x3 = geometry.corner(key.subEntity())[2];
      for (std::size_t k = 0; k < 3; k++)
      {
        const std::size_t index = localView.index(localView.tree().child(k).localIndex(i))[0];
        if (x3 == -0.5) bottom.insert(index);
        if (x3 == 0.5) top.insert(index);
      }
    }
  }
  t.check(bottom.size() == 12 and top.size() == 12, "12 unknowns on each face")
    << bottom.size() << ", " << top.size();
  for (auto p : bottom)
    for (auto q : top)
      t.check(not pattern.exists(p, q) and not pattern.exists(q, p), "bottom and top face apart")
        << "(" << p << ", " << q << ")";

  // Properties that the solver and the scatter rely on
  for (std::size_t r = 0; r < n+3; r++)
  {
    t.check(pattern.exists(r, r), "diagonal present") << r;
    for (std::size_t c = 0; c < n+3; c++)
      t.check(pattern.exists(r, c) == pattern.exists(c, r), "symmetric") << "(" << r << ", " << c << ")";
  }
  for (std::size_t m = n; m < n+3; m++)
  {
    t.check(pattern.getrowsize(m) == n+3, "strain-mode row dense") << m << ": " << pattern.getrowsize(m);
    for (std::size_t p = 0; p < n+3; p++)
      t.check(pattern.exists(p, m), "strain-mode column dense") << "(" << p << ", " << m << ")";
  }

  t.check(output == "maxCounter: 35\nmaxPhiIndex: 36\n", "the two lines on std::cout")
    << "got \"" << output << "\"";
  return t;
}

// A failed requirement or an exception of the assembly ends the test with its text
int main(int argc, char** argv) try
{
  Dune::MPIHelper::instance(argc, argv);
  Dune::TestSuite t;
  t.subTest(testCellPattern());
  t.subTest(testGridPattern());
  return t.exit();
}
catch (const std::exception& e)
{
  std::cerr << "exception: " << e.what() << std::endl;
  return 1;
}
