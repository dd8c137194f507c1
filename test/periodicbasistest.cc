// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#include <config.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <dune/common/fvector.hh>
#include <dune/common/parallel/mpihelper.hh>
#include <dune/common/test/testsuite.hh>

#include "cellgrid.hh"

using namespace CellGrid;
using IndexPair = std::pair<std::size_t,std::size_t>;

// One shape function of the bound local view, found through its local key
struct CornerDof
{
  Domain position;          // of the element corner it belongs to
  std::size_t vertexIndex;  // leaf index of that corner's vertex
  std::size_t component;
  std::size_t globalIndex;
};

template<class Basis>
std::vector<CornerDof> cornerDofs(const Basis& basis, Dune::TestSuite& t)
{
  std::vector<CornerDof> dofs;
  const auto& gridView = basis.gridView();
  auto localView = basis.localView();
  for (const auto& element : elements(gridView))
  {
    localView.bind(element);
    t.check(localView.size() == 24, "24 local functions per element")
      << "local view size " << localView.size();
    for (std::size_t k = 0; k < 3; ++k)
    {
      const auto& node = localView.tree().child(k);
      const auto& coefficients = node.finiteElement().localCoefficients();
      t.check(node.size() == 8, "8 shape functions per component") << "size " << node.size();
      for (std::size_t i = 0; i < node.size(); ++i)
      {
        const auto& key = coefficients.localKey(i);
        t.check(key.codim() == 3, "shape function belongs to a vertex") << "codim " << key.codim();
        const auto corner = key.subEntity();
        dofs.push_back({element.geometry().corner(corner),
                        gridView.indexSet().subIndex(element, corner, 3),
                        k,
                        localView.index(node.localIndex(i))[0]});
      }
    }
  }
  return dofs;
}

// Where a grid point lies in the periodic cell: its grid coordinates with
// x1 and x2 taken modulo the period
std::array<long,3> periodicGridPoint(const Domain& x, int n)
{
  long i1 = std::lround(x[0] * n) % n;
  long i2 = std::lround(x[1] * n) % n;
  long i3 = std::lround((x[2] + 0.5) * n);
  return {i1, i2, i3};
}

// The one-element cell of the program: two classes, the faces x3 = -1/2 and x3 = 1/2
void testOneElementCell(Dune::TestSuite& t)
{
  auto grid = makeCellGrid(1);
  const GridView gridView = grid->leafGridView();
  const auto periodicIndices = identifyPeriodicVertices(gridView);

  const std::set<IndexPair> expectedPairs = {
    {0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3},
    {4, 5}, {4, 6}, {4, 7}, {5, 6}, {5, 7}, {6, 7}};
  t.check(periodicIndices.indexPairSet() == expectedPairs, "the 12 identified pairs of the cell")
    << [&] {
         std::string s = "got";
         for (const auto& [a, b] : periodicIndices.indexPairSet())
           s += " (" + std::to_string(a) + "," + std::to_string(b) + ")";
         return s;
       }();

  auto basis = makeCellBasis(gridView, periodicIndices);
  t.check(basis.size() == 6, "size 6") << "size " << basis.size();
  t.check(basis.dimension() == 6, "dimension 6") << "dimension " << basis.dimension();

  // Component k at a corner of class s has the global index 2k + s
  for (const auto& dof : cornerDofs(basis, t))
  {
    const std::size_t s = (dof.position[2] > 0.0) ? 1 : 0;
    t.check(dof.globalIndex == 2 * dof.component + s, "global index 2k + s")
      << "corner (" << dof.position << "), component " << dof.component
      << ": index " << dof.globalIndex << ", expected " << 2 * dof.component + s;
  }
}

// An n x n x n grid of the cell: the faces x1 = 0 and 1 and the faces x2 = 0 and 1
// are identified point by point, the faces x3 = -1/2 and 1/2 are not
void testRefinedCell(Dune::TestSuite& t, int n, std::size_t expectedN, std::size_t expectedPairs)
{
  auto grid = makeCellGrid(n);
  const GridView gridView = grid->leafGridView();
  const auto periodicIndices = identifyPeriodicVertices(gridView);
  t.check(periodicIndices.indexPairSet().size() == expectedPairs, "number of identified pairs")
    << periodicIndices.indexPairSet().size() << " pairs, expected " << expectedPairs;

  auto basis = makeCellBasis(gridView, periodicIndices);
  t.check(basis.size() == 3 * expectedN, "size 3N") << "size " << basis.size();
  t.check(basis.dimension() == 3 * expectedN, "dimension 3N") << "dimension " << basis.dimension();

  // Every point of the periodic cell has one class s, and component k of it
  // the global index k*N + s
  std::map<std::array<long,3>, std::size_t> classOfPoint;
  std::map<std::size_t, std::array<long,3> > pointOfClass;
  std::map<std::size_t, std::size_t> classOfVertex;
  for (const auto& dof : cornerDofs(basis, t))
  {
    const std::size_t N = expectedN;
    const std::size_t s = dof.globalIndex % N;
    t.check(dof.globalIndex / N == dof.component, "component k in the block k*N to k*N + N - 1")
      << "component " << dof.component << " at (" << dof.position << ") has index " << dof.globalIndex;

    const auto point = periodicGridPoint(dof.position, n);
    const auto [p, newPoint] = classOfPoint.emplace(point, s);
    t.check(p->second == s, "one class per point of the periodic cell")
      << "(" << dof.position << ") in class " << s << " and in class " << p->second;
    const auto [q, newClass] = pointOfClass.emplace(s, point);
    t.check(q->second == point, "one point of the periodic cell per class")
      << "class " << s << " holds (" << dof.position << ") and another point";
    const auto [v, newVertex] = classOfVertex.emplace(dof.vertexIndex, s);
    t.check(v->second == s, "one class per vertex")
      << "vertex " << dof.vertexIndex << " in class " << s << " and in class " << v->second;
  }
  t.check(classOfPoint.size() == expectedN, "every class is used")
    << classOfPoint.size() << " distinct points, expected " << expectedN;

  // The classes are numbered in increasing order of their smallest vertex index
  std::size_t nextClass = 0;
  for (const auto& [vertex, s] : classOfVertex)
    if (s >= nextClass)
    {
      t.check(s == nextClass, "classes numbered by their smallest vertex index")
        << "vertex " << vertex << " opens class " << s << ", expected " << nextClass;
      nextClass = s + 1;
    }
}

int main(int argc, char** argv)
{
  Dune::MPIHelper::instance(argc, argv);
  Dune::TestSuite t;

  Dune::TestSuite oneElement("one-element cell");
  testOneElementCell(oneElement);
  t.subTest(oneElement);

  // n, N = n*n*(n+1) classes, and per layer of vertices 2(n-1) pairs on the
  // x1 and x2 faces plus 6 among the four vertical edges: (n+1)(2n+4) pairs
  struct RefinedCase { int n; std::size_t N; std::size_t pairs; };
  const std::vector<RefinedCase> refinedCases = {
    {1, 2, 12},
    {2, 12, 24},
    {3, 36, 40},
  };
  for (const auto& c : refinedCases)
  {
    Dune::TestSuite sub("cell with n = " + std::to_string(c.n));
    testRefinedCell(sub, c.n, c.N, c.pairs);
    t.subTest(sub);
  }

  return t.exit();
}
