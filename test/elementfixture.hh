// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#ifndef DUNE_LORVANE_TEST_ELEMENTFIXTURE_HH
#define DUNE_LORVANE_TEST_ELEMENTFIXTURE_HH

// Shared set-up of the element-routine tests: one element of the cell grid with
// the cell basis bound to it, material and force functions bound to the same
// element, counting point functions, output capture, and the element matrix and
// load vector written out entry by entry as a reference

#include <array>
#include <cstddef>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <dune/common/fmatrix.hh>
#include <dune/common/fvector.hh>

#include <dune/geometry/quadraturerules.hh>

#include <dune/grid/yaspgrid.hh>

#include <dune/istl/bvector.hh>
#include <dune/istl/io.hh>
#include <dune/istl/matrix.hh>

#include <dune/functions/functionspacebases/lagrangebasis.hh>
#include <dune/functions/functionspacebases/periodicbasis.hh>
#include <dune/functions/functionspacebases/powerbasis.hh>
#include <dune/functions/gridfunctions/gridviewfunction.hh>

#include "cellgrid.hh"

using namespace CellGrid;

using Element = GridView::Codim<0>::Entity;
using MatrixRT = Dune::FieldMatrix<double,3,3>;
using ScalarFunction = std::function<double(const Domain&)>;
using Func2Tensor = std::function<MatrixRT(const Domain&)>;
using ElementMatrix = Dune::Matrix<double>;
using VectorCT = Dune::BlockVector<Dune::FieldVector<double,1> >;

// The material of the tests: mu != lambda, so that a swapped or missing factor shows
constexpr double testMu = 3.0;
constexpr double testLambda = 5.0;

// Order of the rule the element routines take for first-order elements: 2 (3 * 1 - 1)
constexpr int quadratureOrder = 4;

using LocalView = CellBasis::LocalView;

// Element number elementNumber of the cell grid with nElements[d] elements in
// direction d, with the cell basis bound to it
struct ElementFixture
{
  ElementFixture(const std::array<int,3>& nElements, std::size_t elementNumber)
    : grid(makeCellGrid(nElements))
    , gridView(grid->leafGridView())
    , basis(makeCellBasis(gridView))
    , localView(basis.localView())
    , element(*std::next(elements(gridView).begin(), elementNumber))
  {
    localView.bind(element);
    name = "element " + std::to_string(elementNumber) + " of the " + std::to_string(nElements[0])
      + "x" + std::to_string(nElements[1]) + "x" + std::to_string(nElements[2]) + " cell grid";
  }

  // The same with n elements per direction
  ElementFixture(int n, std::size_t elementNumber)
    : ElementFixture({n, n, n}, elementNumber)
  {}

  // The local view refers to the basis: the fixture stays where it was made
  ElementFixture(const ElementFixture&) = delete;
  ElementFixture& operator=(const ElementFixture&) = delete;

  double volume() const { return element.geometry().volume(); }

  std::unique_ptr<CellGridType> grid;
  GridView gridView;
  CellBasis basis;
  LocalView localView;
  Element element;
  std::string name;
};

// A point function as a local function of the fixture's grid view
template<class PointFunction>
auto unboundLocalFunction(const PointFunction& f, const ElementFixture& fixture)
{
  return localFunction(Dune::Functions::makeGridViewFunction(f, fixture.gridView));
}

// The same, bound to the fixture's element
template<class PointFunction>
auto boundLocalFunction(const PointFunction& f, const ElementFixture& fixture)
{
  auto local = unboundLocalFunction(f, fixture);
  local.bind(fixture.element);
  return local;
}

using LocalScalarFunction = decltype(unboundLocalFunction(std::declval<ScalarFunction>(),
                                                          std::declval<const ElementFixture&>()));
using LocalForceFunction = decltype(unboundLocalFunction(std::declval<Func2Tensor>(),
                                                         std::declval<const ElementFixture&>()));

inline ScalarFunction constantFunction(double value)
{
  return [value](const Domain&) { return value; };
}

// The global positions a point function was called with, and how often
using PositionCounts = std::map<std::array<double,3>, std::size_t>;

inline std::array<double,3> key(const Domain& x)
{
  return {x[0], x[1], x[2]};
}

template<class Value>
std::function<Value(const Domain&)> countingFunction(Value value, PositionCounts& counts)
{
  return [value, &counts](const Domain& x) {
    ++counts[key(x)];
    return value;
  };
}

inline std::size_t totalCount(const PositionCounts& counts)
{
  std::size_t total = 0;
  for (const auto& entry : counts)
    total += entry.second;
  return total;
}

// perPoint calls at the global position of every point of the element's rule
inline PositionCounts countsAtQuadraturePoints(const ElementFixture& fixture, std::size_t perPoint)
{
  PositionCounts counts;
  const auto geometry = fixture.element.geometry();
  for (const auto& quadPoint : Dune::QuadratureRules<double,3>::rule(fixture.element.type(), quadratureOrder))
    counts[key(geometry.global(quadPoint.position()))] += perPoint;
  return counts;
}

inline std::string describe(const PositionCounts& counts)
{
  std::ostringstream s;
  s << counts.size() << " positions, " << totalCount(counts) << " calls:";
  for (const auto& [x, n] : counts)
    s << " (" << x[0] << "," << x[1] << "," << x[2] << ")x" << n;
  return s.str();
}

// What f writes to std::cout; the stream is restored also when f throws
template<class F>
std::string coutOf(F&& f)
{
  std::ostringstream buffer;
  struct Restore
  {
    std::streambuf* old;
    ~Restore() { std::cout.rdbuf(old); }
  } restore{std::cout.rdbuf(buffer.rdbuf())};
  f();
  return buffer.str();
}

// The strain modes G_1, G_2, G_3
inline std::array<MatrixRT,3> testStrainModes()
{
  return {MatrixRT{{1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
          MatrixRT{{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}},
          MatrixRT{{0.0, 0.5, 0.0}, {0.5, 0.0, 0.0}, {0.0, 0.0, 0.0}}};
}

// The text a stiffness routine prints on every call
inline std::string strainModeText()
{
  const auto modes = testStrainModes();
  std::ostringstream s;
  Dune::printmatrix(s, modes[0], "G_1", "--", 10, 2);
  Dune::printmatrix(s, modes[1], "G_2", "--", 10, 2);
  Dune::printmatrix(s, modes[2], "G_3", "--", 10, 2);
  return s.str();
}

//////////////////////////////////////////////////////////////////////
//   Reference: the element matrix and load vector entry by entry
//////////////////////////////////////////////////////////////////////

// Each entry is the sum over the rule, in its order, of
// (density * weight) * integrationElement, where the density contracts a stress
// 2 mu E + lambda tr(E) I with a second matrix row by row. The unknowns are the
// symmetric parts of the scaled gradients (third component times 1.0/gamma)
// and the strain modes. With scaleGradients false the gradients enter as they
// are, untouched by gamma.

inline MatrixRT referenceStress(const MatrixRT& strain, double mu, double lambda)
{
  MatrixRT stress;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      stress[r][c] = (mu + mu) * strain[r][c];
  const double trace = strain[0][0] + strain[1][1] + strain[2][2];
  for (int d = 0; d < 3; d++)
    stress[d][d] = stress[d][d] + lambda * trace;
  return stress;
}

inline double referenceContraction(const MatrixRT& a, const MatrixRT& b)
{
  double sum = 0.0;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      sum = sum + a[r][c] * b[r][c];
  return sum;
}

// Strains of the localView.size() displacement unknowns at one point, by local index
template<class Geometry>
std::vector<MatrixRT> referenceStrains(const ElementFixture& fixture, const Geometry& geometry,
                                       const Domain& quadPos, double gamma, bool scaleGradients)
{
  const auto& localView = fixture.localView;
  const auto& localBasis = localView.tree().child(0).finiteElement().localBasis();
  std::vector<Dune::FieldMatrix<double,1,3> > referenceGradients;
  localBasis.evaluateJacobian(quadPos, referenceGradients);
  const auto inverseEdgeLengths = geometry.jacobianInverseTransposed(quadPos).diagonal();

  std::vector<MatrixRT> strains(localView.size());
  for (std::size_t i = 0; i < referenceGradients.size(); i++)
  {
    Domain gradient;
    for (int d = 0; d < 3; d++)
      gradient[d] = inverseEdgeLengths[d] * referenceGradients[i][0][d];
    if (scaleGradients)
    {
      const double reciprocalGamma = 1.0 / gamma;
      gradient[2] = gradient[2] * reciprocalGamma;
    }

    for (std::size_t k = 0; k < 3; k++)
    {
      MatrixRT defGradient(0.0);
      defGradient[k] = gradient;
      MatrixRT strain;
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
          strain[r][c] = (defGradient[r][c] + defGradient[c][r]) * 0.5;
      strains[localView.tree().child(k).localIndex(i)] = strain;
    }
  }
  return strains;
}

// Entry (row, col): the column's unknown gives the stress and the row's is
// contracted with it, except in the strain-mode block, where the row's strain
// mode gives the stress. The older routine forms both couplings of a
// displacement unknown with a strain mode from the stress of the strain mode,
// and adds each contribution to them once per trial function, 3 nSf times.
inline ElementMatrix referenceElementMatrix(const ElementFixture& fixture, double mu, double lambda,
                                            double gamma, bool scaleGradients = true, bool older = false)
{
  const std::size_t offset = fixture.localView.size();
  const std::size_t size = offset + 3;
  const std::size_t trialFunctions = 3 * fixture.localView.tree().child(0).size();
  ElementMatrix elementMatrix(size, size);
  elementMatrix = 0.0;

  const auto geometry = fixture.element.geometry();
  const auto modes = testStrainModes();
  for (const auto& quadPoint : Dune::QuadratureRules<double,3>::rule(fixture.element.type(), quadratureOrder))
  {
    const auto& quadPos = quadPoint.position();
    const double integrationElement = geometry.integrationElement(quadPos);

    auto unknowns = referenceStrains(fixture, geometry, quadPos, gamma, scaleGradients);
    unknowns.insert(unknowns.end(), modes.begin(), modes.end());

    for (std::size_t row = 0; row < size; row++)
      for (std::size_t col = 0; col < size; col++)
      {
        const bool rowMode = (row >= offset);
        const bool colMode = (col >= offset);
        const bool rowStressed = (rowMode and colMode) or (older and rowMode);
        const MatrixRT& stressed = rowStressed ? unknowns[row] : unknowns[col];
        const MatrixRT& other = rowStressed ? unknowns[col] : unknowns[row];
        const double density = referenceContraction(referenceStress(stressed, mu, lambda), other);
        const double contribution = density * quadPoint.weight() * integrationElement;
        const std::size_t additions = (older and rowMode != colMode) ? trialFunctions : 1;
        for (std::size_t a = 0; a < additions; a++)
          elementMatrix[row][col] = elementMatrix[row][col] + contribution;
      }
  }
  return elementMatrix;
}

// Entry of every displacement unknown: its stress contracted with the force term
inline VectorCT referenceLoadVector(const ElementFixture& fixture, double mu, double lambda,
                                    double gamma, const Func2Tensor& force)
{
  VectorCT elementRhs(fixture.localView.size());
  elementRhs = 0.0;

  const auto geometry = fixture.element.geometry();
  for (const auto& quadPoint : Dune::QuadratureRules<double,3>::rule(fixture.element.type(), quadratureOrder))
  {
    const auto& quadPos = quadPoint.position();
    const double integrationElement = geometry.integrationElement(quadPos);
    const MatrixRT forceValue = force(geometry.global(quadPos));

    const auto strains = referenceStrains(fixture, geometry, quadPos, gamma, true);
    for (std::size_t row = 0; row < strains.size(); row++)
    {
      const double density = referenceContraction(referenceStress(strains[row], mu, lambda), forceValue);
      elementRhs[row] = elementRhs[row] + density * quadPoint.weight() * integrationElement;
    }
  }
  return elementRhs;
}

// Position of the first entry in which two matrices of equal size differ, as text
inline std::string firstDifference(const ElementMatrix& a, const ElementMatrix& b)
{
  for (std::size_t r = 0; r < a.N(); r++)
    for (std::size_t c = 0; c < a.M(); c++)
      if (not (a[r][c] == b[r][c]))
      {
        std::ostringstream s;
        s.precision(17);
        s << "first difference at (" << r << "," << c << "): " << a[r][c] << " vs " << b[r][c];
        return s.str();
      }
  return "no difference";
}

inline bool identical(const ElementMatrix& a, const ElementMatrix& b)
{
  if (a.N() != b.N() or a.M() != b.M())
    return false;
  return firstDifference(a, b) == "no difference";
}

#endif // DUNE_LORVANE_TEST_ELEMENTFIXTURE_HH
