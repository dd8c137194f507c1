// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#include <config.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <string>

#include <dune/common/exceptions.hh>
#include <dune/common/fmatrix.hh>
#include <dune/common/fvector.hh>
#include <dune/common/parallel/mpihelper.hh>
#include <dune/common/parametertree.hh>

#include <dune/grid/io/file/vtk/vtkwriter.hh>
#include <dune/grid/yaspgrid.hh>

#include <dune/istl/bcrsmatrix.hh>
#include <dune/istl/bvector.hh>
#include <dune/istl/io.hh>
#include <dune/istl/operators.hh>
#include <dune/istl/preconditioners.hh>
#include <dune/istl/solvers.hh>

#include <dune/functions/functionspacebases/lagrangebasis.hh>
#include <dune/functions/functionspacebases/periodicbasis.hh>
#include <dune/functions/functionspacebases/powerbasis.hh>
#include <dune/functions/gridfunctions/discreteglobalbasisfunction.hh>
#include <dune/functions/gridfunctions/gridviewfunction.hh>

#include "cellassembly.hh"
#include "periodicity.hh"
#include "resultfile.hh"
#include "standardoutput.hh"

// Write the text of an exception to the error stream, on one line
void reportFailure(std::exception_ptr failure)
{
  std::string message = "unknown exception";
  if (failure)
  {
    try {
      std::rethrow_exception(failure);
    }
    catch (const std::exception& e) {
      message = e.what();
    }
    catch (...) {}
  }
  std::replace(message.begin(), message.end(), '\n', ' ');
  std::cerr << message << std::endl;
}

int main(int argc, char** argv) try
{
  // A closed standard descriptor stays unusable for the whole run
  openClosedStandardDescriptors();

  // Keep the reason of a failed write to standard output for the end of the run
  FailureRecordingBuffer standardOutput(std::cout);

  // The VTK writer flushes its file in a destructor, so a write error (a full
  // disk) ends in std::terminate rather than in the handler below: report it
  // the same way, for the result file with the system's reason
  std::set_terminate([] {
    const int error = errno;
    const std::exception_ptr failure = abandonResultFile(error);
    reportFailure(failure ? failure : std::current_exception());
    std::exit(1);
  });

  // Start MPI: the grid needs a communicator
  Dune::MPIHelper::instance(argc, argv);

  using CellGridType = Dune::YaspGrid<3, Dune::EquidistantOffsetCoordinates<double,3> >;
  using GridView = CellGridType::LeafGridView;
  using MatrixRT = Dune::FieldMatrix<double,3,3>;
  using Domain = GridView::Codim<0>::Geometry::GlobalCoordinate;
  using Func2Tensor = std::function<MatrixRT(const Domain&)>;
  using VectorCT = Dune::BlockVector<Dune::FieldVector<double,1> >;
  using MatrixCT = Dune::BCRSMatrix<Dune::FieldMatrix<double,1,1> >;

  ///////////////////////////////////
  //   Parameters
  ///////////////////////////////////

  Dune::ParameterTree parameterSet;
  const int dim = 3;
  const int nCompo = 3;
  const int order_CE = 1;

  double gamma = parameterSet.get<double>("gamma", 1.0);
  double E1 = parameterSet.get<double>("E1", 17000000.0);
  double nu1 = parameterSet.get<double>("nu1", 0.3);

  ///////////////////////////////////
  //   The cell grid
  ///////////////////////////////////

  Dune::FieldVector<double,dim> lower({0.0, 0.0, -0.5});
  Dune::FieldVector<double,dim> upper({1.0, 1.0, 0.5});
  int nE = 1;
  std::array<int,dim> nElements = {nE, nE, nE};

  CellGridType grid_CE(lower, upper, nElements);
  const GridView gridView_CE = grid_CE.leafGridView();

  ///////////////////////////////////
  //   Material
  ///////////////////////////////////

  // Lamé parameters from Young's modulus and Poisson's ratio
  double mu1 = (0.5 / (nu1 + 1.0)) * E1;
  double lambda1 = ((nu1 / (1.0 - (nu1 + nu1))) / (nu1 + 1.0)) * E1;

  auto muTerm = [mu1](const Domain&) { return mu1; };
  auto lambdaTerm = [lambda1](const Domain&) { return lambda1; };

  auto muGridF = Dune::Functions::makeGridViewFunction(muTerm, gridView_CE);
  auto muLocal = localFunction(muGridF);
  auto lambdaGridF = Dune::Functions::makeGridViewFunction(lambdaTerm, gridView_CE);
  auto lambdaLocal = localFunction(lambdaGridF);

  ///////////////////////////////////
  //   Periodic identification and cell basis
  ///////////////////////////////////

  using namespace Dune::Functions::BasisFactory;

  // Pair every two vertices that denote the same point of the periodic cell
  Experimental::PeriodicIndexSet periodicIndices;
  for (const auto& vertex1 : vertices(gridView_CE))
    for (const auto& vertex2 : vertices(gridView_CE))
      if (equivalent(vertex1.geometry().corner(0), vertex2.geometry().corner(0)))
        periodicIndices.unifyIndexPair(gridView_CE.indexSet().index(vertex1),
                                       gridView_CE.indexSet().index(vertex2));

  auto Basis_CE = makeBasis(
    gridView_CE,
    power<nCompo>(
      Experimental::periodic(lagrange<order_CE>(), periodicIndices),
      flatLexicographic()));

  std::cout << "size feBasis: " << Basis_CE.size() << std::endl;
  std::cout << "basis.dimension()" << Basis_CE.dimension() << std::endl;

  ///////////////////////////////////
  //   The system, the force term and the strain modes
  ///////////////////////////////////

  VectorCT load_alpha1;
  MatrixCT stiffnessMatrix_CE;

  Func2Tensor x3G_1 = [](const Domain& z) {
    return MatrixRT{{z[2], 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  };

  MatrixRT G_1 {{1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  MatrixRT G_2 {{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}};
  MatrixRT G_3 {{0.0, 0.5, 0.0}, {0.5, 0.0, 0.0}, {0.0, 0.0, 0.0}};
  std::array<MatrixRT,3> basisContainer = {G_1, G_2, G_3};

  Dune::printmatrix(std::cout, basisContainer[0], "G_1", "--", 10, 2);
  Dune::printmatrix(std::cout, basisContainer[1], "G_2", "--", 10, 2);
  Dune::printmatrix(std::cout, basisContainer[2], "G_3", "--", 10, 2);

  ///////////////////////////////////
  //   Assemble the cell problem
  ///////////////////////////////////

  assembleCellProblem(Basis_CE, muLocal, lambdaLocal, gamma, stiffnessMatrix_CE, load_alpha1, x3G_1);

  ///////////////////////////////////
  //   Solve
  ///////////////////////////////////

  // The load itself is the initial iterate
  VectorCT x = load_alpha1;

  Dune::MatrixAdapter<MatrixCT, VectorCT, VectorCT> stiffnessOperator(stiffnessMatrix_CE);
  Dune::Richardson<VectorCT, VectorCT> preconditioner(1.0);

  // Restart length and iteration limit are equal: the solver never restarts
  Dune::RestartedGMResSolver<VectorCT> solver(stiffnessOperator, preconditioner, 1e-10, 500, 500, 2);

  Dune::InverseOperatorResult statistics;
  solver.apply(x, load_alpha1, statistics);

  ///////////////////////////////////
  //   Write the displacement
  ///////////////////////////////////

  auto solutionFunction = Dune::Functions::makeDiscreteGlobalBasisFunction<Dune::FieldVector<double,dim> >(Basis_CE, x);

  Dune::VTKWriter<GridView> vtkWriter(gridView_CE);
  vtkWriter.addVertexData(solutionFunction,
                          Dune::VTK::FieldInfo("solution", Dune::VTK::FieldInfo::Type::vector, dim));
  writeResultFile(vtkWriter, "CellProblem-result");
  printLastLine(standardOutput, "wrote data to file: CellProblem-result");

  return 0;
}
catch (...)
{
  reportFailure(std::current_exception());
  return 1;
}
