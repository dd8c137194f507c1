// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#ifndef DUNE_LORVANE_CELLASSEMBLY_HH
#define DUNE_LORVANE_CELLASSEMBLY_HH

#include <cstddef>
#include <iostream>

#include <dune/istl/io.hh>
#include <dune/istl/matrix.hh>
#include <dune/istl/matrixindexset.hh>

#include <dune/functions/gridfunctions/gridviewfunction.hh>

#include "elementassembly.hh"

// Occupation pattern of the global matrix: the displacement unknowns that share an
// element, every displacement unknown with the three strain-mode unknowns, and the
// strain-mode block
template<class Basis>
void getOccupationPattern(const Basis& basis, Dune::MatrixIndexSet& nb)
{
  auto gridView = basis.gridView();
  auto localView = basis.localView();

  int maxCounter = 0;
  const int maxPhiIndex = basis.dimension();

  nb.resize(basis.size()+3, basis.size()+3);

  for (const auto& element : elements(gridView))
  {
    localView.bind(element);

    // Couplings between displacement unknowns
    for (std::size_t i = 0; i < localView.size(); i++)
    {
      auto row = localView.index(i);
      for (std::size_t j = 0; j < localView.size(); j++)
      {
        auto col = localView.index(j);
        nb.add(row[0], col[0]);
      }
      if (row[0] > static_cast<std::size_t>(maxCounter))
        maxCounter = row[0];
    }

    // Couplings with the strain-mode unknowns, in both directions
    for (std::size_t i = 0; i < localView.size(); i++)
    {
      auto PhiIndex = localView.index(i);
      for (std::size_t m = 0; m < 3; m++)
      {
        nb.add(PhiIndex[0], static_cast<std::size_t>(maxPhiIndex)+m);
        nb.add(static_cast<std::size_t>(maxPhiIndex)+m, PhiIndex[0]);
      }
    }

    // The strain-mode block
    for (std::size_t m = 0; m < 3; m++)
      for (std::size_t n = 0; n < 3; n++)
        nb.add(static_cast<std::size_t>(maxPhiIndex)+m, static_cast<std::size_t>(maxPhiIndex)+n);
  }

  std::cout << "maxCounter: " << maxCounter << std::endl;
  std::cout << "maxPhiIndex: " << maxPhiIndex << std::endl;
}


// Global stiffness matrix and load vector of the cell problem
template<class Basis, class Matrix, class LocalFunction1, class LocalFunction2, class Vector, class Force>
void assembleCellProblem(const Basis& basis,
                         LocalFunction1& muLocal,
                         LocalFunction2& lambdaLocal,
                         const double gamma,
                         Matrix& matrix,
                         Vector& b,
                         const Force& forceTerm)
{
  std::cout << "assemble stiffnessmatrix begins." << std::endl;

  // Give the matrix its pattern and zero it
  Dune::MatrixIndexSet occupationPattern;
  getOccupationPattern(basis, occupationPattern);
  occupationPattern.exportIdx(matrix);
  matrix = 0;
  Dune::printmatrix(std::cout, matrix, "matrix built with a MatrixIndexSet", "--", 10, 2);

  b.resize(basis.size()+3);
  b = 0;

  auto localView = basis.localView();
  auto loadGVF = Dune::Functions::makeGridViewFunction(forceTerm, basis.gridView());
  auto loadFunctional = localFunction(loadGVF);

  for (const auto& element : elements(basis.gridView()))
  {
    // Bind everything to the current element
    localView.bind(element);
    muLocal.bind(element);
    lambdaLocal.bind(element);
    loadFunctional.bind(element);

    Dune::Matrix<double> elementMatrix;
    computeElementStiffnessMatrix(localView, elementMatrix, muLocal, lambdaLocal, gamma);
    Dune::printmatrix(std::cout, elementMatrix, "ElementMatrix", "--", 10, 2);

    Dune::Matrix<double> TestelementMatrix;
    computeElementStiffnessMatrixOLD(localView, TestelementMatrix, muLocal, lambdaLocal, gamma);
    Dune::printmatrix(std::cout, TestelementMatrix, "TESTElementMatrix", "--", 10, 2);

    // Add the element matrix into the global one; the strain-mode unknowns
    // follow the displacement unknowns in both numberings
    auto globalIndex = [&](std::size_t l) -> std::size_t {
      return (l < localView.size()) ? localView.index(l)[0] : basis.size() + (l - localView.size());
    };
    for (std::size_t i = 0; i < elementMatrix.N(); i++)
    {
      auto row = globalIndex(i);
      for (std::size_t j = 0; j < elementMatrix.M(); j++)
      {
        auto col = globalIndex(j);
        matrix[row][col] += elementMatrix[i][j];
      }
    }

    // Add the element load vector into the global one
    Vector elementRhs;
    computeElementLoadVector(localView, muLocal, lambdaLocal, gamma, elementRhs, loadFunctional);
    for (std::size_t p = 0; p < elementRhs.size(); p++)
    {
      auto row = localView.index(p);
      b[row[0]] += elementRhs[p];
    }
  }
}

#endif // DUNE_LORVANE_CELLASSEMBLY_HH
