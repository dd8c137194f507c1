// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#ifndef DUNE_LORVANE_TEST_CELLFIXTURE_HH
#define DUNE_LORVANE_TEST_CELLFIXTURE_HH

// The cell problem set up as the program does it, on the cell
// [0,1] x [0,1] x [-1/2,1/2] with n elements per direction, for tests that
// call the assembly routines directly

#include <array>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

#include <dune/common/fmatrix.hh>
#include <dune/common/fvector.hh>

#include <dune/istl/bcrsmatrix.hh>
#include <dune/istl/bvector.hh>

#include <dune/functions/gridfunctions/gridviewfunction.hh>

#include "cellgrid.hh"

namespace CellFixture {

  using namespace CellGrid;

  using MatrixRT = Dune::FieldMatrix<double,3,3>;
  using Func2Tensor = std::function<MatrixRT(const Domain&)>;
  using VectorCT = Dune::BlockVector<Dune::FieldVector<double,1> >;
  using MatrixCT = Dune::BCRSMatrix<Dune::FieldMatrix<double,1,1> >;

  // Lamé parameters that differ, so that a swapped pair shows
  constexpr double mu = 3.0;
  constexpr double lambda = 5.0;

  // A constant material parameter as the local function the assembly takes
  inline auto constantLocalFunction(double value, const GridView& gridView)
  {
    auto term = [value](const Domain&) { return value; };
    return localFunction(Dune::Functions::makeGridViewFunction(term, gridView));
  }

  using ConstantLocalFunction = decltype(constantLocalFunction(0.0, std::declval<GridView>()));

  // The program's force term: x3 in row 1, column 1
  inline Func2Tensor x3G_1()
  {
    return [](const Domain& z) {
      return MatrixRT{{z[2], 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    };
  }

  // Everything the assembly needs, built on one grid
  struct CellProblem
  {
    std::unique_ptr<CellGridType> grid;
    GridView gridView;
    CellBasis basis;
    ConstantLocalFunction muLocal;
    ConstantLocalFunction lambdaLocal;

    explicit CellProblem(int n)
      : grid(makeCellGrid(n))
      , gridView(grid->leafGridView())
      , basis(makeCellBasis(gridView))
      , muLocal(constantLocalFunction(mu, gridView))
      , lambdaLocal(constantLocalFunction(lambda, gridView))
    {}
  };

  // Collects everything written to std::cout while it lives
  class CaptureCout
  {
  public:
    CaptureCout() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CaptureCout() { std::cout.rdbuf(saved_); }
    CaptureCout(const CaptureCout&) = delete;
    CaptureCout& operator=(const CaptureCout&) = delete;

    std::string str() const { return buffer_.str(); }

  private:
    std::ostringstream buffer_;
    std::streambuf* saved_;
  };

} // end namespace CellFixture

#endif // DUNE_LORVANE_TEST_CELLFIXTURE_HH
