// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#ifndef DUNE_LORVANE_TEST_CELLGRID_HH
#define DUNE_LORVANE_TEST_CELLGRID_HH

// The cell grid, its periodic identification and the cell basis, made the way
// the program makes them, with any number of elements per direction

#include <array>
#include <memory>

#include <dune/common/fvector.hh>

#include <dune/grid/yaspgrid.hh>

#include <dune/functions/functionspacebases/lagrangebasis.hh>
#include <dune/functions/functionspacebases/periodicbasis.hh>
#include <dune/functions/functionspacebases/powerbasis.hh>

#include "src/periodicity.hh"

namespace CellGrid {

  using CellGridType = Dune::YaspGrid<3, Dune::EquidistantOffsetCoordinates<double,3> >;
  using GridView = CellGridType::LeafGridView;
  using Domain = Dune::FieldVector<double,3>;
  using PeriodicIndexSet = Dune::Functions::BasisFactory::Experimental::PeriodicIndexSet;

  // The cell [0,1] x [0,1] x [-1/2,1/2] with nElements[d] elements in direction d
  inline std::unique_ptr<CellGridType> makeCellGrid(const std::array<int,3>& nElements)
  {
    Domain lower({0.0, 0.0, -0.5});
    Domain upper({1.0, 1.0, 0.5});
    return std::make_unique<CellGridType>(lower, upper, nElements);
  }

  // The same with n elements per direction
  inline std::unique_ptr<CellGridType> makeCellGrid(int n)
  {
    return makeCellGrid({n, n, n});
  }

  // Pair every two vertices that denote the same point of the periodic cell
  inline PeriodicIndexSet identifyPeriodicVertices(const GridView& gridView)
  {
    PeriodicIndexSet periodicIndices;
    for (const auto& vertex1 : vertices(gridView))
      for (const auto& vertex2 : vertices(gridView))
        if (equivalent(vertex1.geometry().corner(0), vertex2.geometry().corner(0)))
          periodicIndices.unifyIndexPair(gridView.indexSet().index(vertex1),
                                         gridView.indexSet().index(vertex2));
    return periodicIndices;
  }

  // Three displacement components over the periodic first-order Lagrange basis
  inline auto makeCellBasis(const GridView& gridView, const PeriodicIndexSet& periodicIndices)
  {
    using namespace Dune::Functions::BasisFactory;
    return makeBasis(gridView,
                     power<3>(Experimental::periodic(lagrange<1>(), periodicIndices),
                              flatLexicographic()));
  }

  inline auto makeCellBasis(const GridView& gridView)
  {
    return makeCellBasis(gridView, identifyPeriodicVertices(gridView));
  }

  using CellBasis = decltype(makeCellBasis(std::declval<GridView>()));

} // end namespace CellGrid

#endif // DUNE_LORVANE_TEST_CELLGRID_HH
