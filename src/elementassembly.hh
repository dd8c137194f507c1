// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#ifndef DUNE_LORVANE_ELEMENTASSEMBLY_HH
#define DUNE_LORVANE_ELEMENTASSEMBLY_HH

#include <array>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <optional>
#include <vector>

#include <dune/common/exceptions.hh>
#include <dune/common/fmatrix.hh>
#include <dune/common/fvector.hh>

#include <dune/geometry/quadraturerules.hh>

#include <dune/istl/io.hh>

// Quantities formed at a quadrature point, shared by the element routines
namespace Dune::Lorvane {

  // Every derivative in x3 is multiplied by 1/gamma: a reciprocal that is not
  // finite (gamma zero, too small, or NaN) would turn the scaled gradients into inf/NaN
  inline void checkGamma(const double gamma)
  {
    // Dividing first also catches a gamma that is tiny but not zero: 1e-310 passes a comparison
    // with zero, yet its reciprocal exceeds the largest double and becomes inf.
    const double reciprocalGamma = 1.0/gamma;
    // Only the reciprocal is tested, so the sign of gamma plays no part in the decision. The
    // routines that divide by gamma rely on their caller having run this check.
    if (not std::isfinite(reciprocalGamma))
      DUNE_THROW(Dune::RangeError, "gamma = " << gamma << " is refused: its reciprocal 1/gamma = "
                 << reciprocalGamma << " is not a finite number, and every derivative in x3 is multiplied by it");
  }

  // Value of a local function at a local position; one that is not bound to an
  // element throws, in every build type
  template<class LocalFunction, class Position>
  auto evaluateBound(const LocalFunction& localFunction, const Position& x)
  {
    // The element routines bind nothing themselves. assembleCellProblem binds mu, lambda and the
    // force term to the current element before it calls them, and a binding forgotten there
    // surfaces here.
    if (not localFunction.bound())
      throw std::bad_optional_access();
    return localFunction(x);
  }

  // Zero matrix whose row k is the gradient with its x3 component scaled by 1/gamma
  template<class MatrixRT, class Gradient>
  MatrixRT scaledDeformationGradient(const Gradient& gradient, std::size_t k, const double gamma)
  {
    // No check is made here, since this runs for every pair of shape functions. The calling
    // routine runs checkGamma once, before its quadrature loop.
    const double reciprocalGamma = 1.0/gamma;
    // The zero start matters because only row k is written below. It belongs to a vector field
    // whose component k is a scalar shape function and whose other components vanish.
    MatrixRT defGradient(0);
    defGradient[k][0] = gradient[0];
    defGradient[k][1] = gradient[1];
    // Example: k = 1, gradient (2, 3, 4) and gamma = 0.5 give the row (2, 3, 8), with rows 0 and 2
    // zero.
    defGradient[k][2] = gradient[2]*reciprocalGamma;
    return defGradient;
  }

  // Symmetric part of a 3x3 matrix
  template<class MatrixRT>
  MatrixRT symmetricPart(const MatrixRT& defGradient)
  {
    MatrixRT strain;
    // All nine entries are assigned, so strain needs no initial value. Continuing with the single
    // row 1 = (2, 3, 8): strain[1][1] = 3, strain[0][1] = strain[1][0] = 1 and strain[1][2] =
    // strain[2][1] = 4.
    for (int ii = 0; ii < 3; ii++)
      for (int jj = 0; jj < 3; jj++)
        strain[ii][jj] = (defGradient[ii][jj] + defGradient[jj][ii]) * 0.5;
    return strain;
  }

  // Isotropic linear elastic stress 2 mu E + lambda tr(E) I at one quadrature point;
  // mu is evaluated once, lambda once per diagonal entry
  template<class MatrixRT, class LocalFunction1, class LocalFunction2, class Position>
  MatrixRT stress(const MatrixRT& strain, const LocalFunction1& mu, const LocalFunction2& lambda,
                  const Position& quadPos)
  {
    MatrixRT stress(0);
    const double muValue = evaluateBound(mu, quadPos);
    // axpy adds the scaled strain to the matrix, which is why stress has to start at zero.
    stress.axpy(muValue + muValue, strain);

    // A strain without diagonal entries, such as G_3, has trace 0 and so gets no contribution from
    // lambda.
    double trace = 0.0;
    for (int ii = 0; ii < 3; ii++)
      trace += strain[ii][ii];

    // Only the diagonal changes. Example: mu = 1, lambda = 2 and strain diag(1, 0, 0) give diag(2,
    // 0, 0) from the mu term, then 2 * 1 on each diagonal entry, in total diag(4, 2, 2).
    for (int ii = 0; ii < 3; ii++)
      stress[ii][ii] += evaluateBound(lambda, quadPos) * trace;
    return stress;
  }

  // Contraction A : B, summed row by row
  template<class MatrixRT>
  double energyDensity(const MatrixRT& a, const MatrixRT& b)
  {
    double density = 0.0;
    // Both off-diagonal halves are summed, so a shear entry of symmetric matrices counts twice:
    // G_3 : G_3 = 0.25 + 0.25 = 0.5.
    for (int ii = 0; ii < 3; ii++)
      for (int jj = 0; jj < 3; jj++)
        density += a[ii][jj] * b[ii][jj];
    return density;
  }

  // The three strain modes G_1, G_2, G_3, printed on every call of a stiffness routine
  template<class MatrixRT>
  std::array<MatrixRT,3> strainModes()
  {
    // The stiffness routines use these matrices directly as strains, without passing them through
    // symmetricPart. Each one therefore has to be symmetric as written, which is why G_3 carries
    // 0.5 in two places.
    MatrixRT G_1 {{1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    MatrixRT G_2 {{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}};
    MatrixRT G_3 {{0.0, 0.5, 0.0}, {0.5, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    // The position in this array is the number of the strain-mode unknown: entry m belongs to
    // local row and column localView.size()+m, so reordering the modes reorders the unknowns.
    std::array<MatrixRT,3> basisContainer = {G_1, G_2, G_3};

    Dune::printmatrix(std::cout, basisContainer[0], "G_1", "--", 10, 2);
    Dune::printmatrix(std::cout, basisContainer[1], "G_2", "--", 10, 2);
    Dune::printmatrix(std::cout, basisContainer[2], "G_3", "--", 10, 2);
    return basisContainer;
  }

  // Gradients of the scalar shape functions in global coordinates
  template<class LocalBasis, class JacobianInverseTransposed, class Position>
  std::vector<Dune::FieldVector<double,3> > shapeFunctionGradients(const LocalBasis& localBasis,
                                                                   const JacobianInverseTransposed& jacobianInverseTransposed,
                                                                   const Position& quadPos)
  {
    std::vector<Dune::FieldMatrix<double,1,3> > referenceGradients;
    // evaluateJacobian sizes its output to one 1x3 Jacobian per shape function, so it has to run
    // before gradients is allocated with that size.
    localBasis.evaluateJacobian(quadPos, referenceGradients);

    std::vector<Dune::FieldVector<double,3> > gradients(referenceGradients.size());
    // Row 0 of each Jacobian is the gradient on the reference element, and the transposed inverse
    // applies the chain rule. On an axis-parallel element of width 0.5 in x1, a reference slope of
    // 1 in that direction becomes 2.
    for (std::size_t i = 0; i < gradients.size(); i++)
      jacobianInverseTransposed.mv(referenceGradients[i][0], gradients[i]);
    return gradients;
  }

} // end namespace Dune::Lorvane


// Older variant of the element stiffness matrix: one loop nest over all pairs of
// trial and test functions, with the strain-mode couplings formed inside it
template<class LocalView, class Matrix, class localFunction1, class localFunction2>
void computeElementStiffnessMatrixOLD(const LocalView& localView,
                                      Matrix& elementMatrix,
                                      const localFunction1& mu,
                                      const localFunction2& lambda,
                                      const double gamma)
{
  using namespace Dune::Lorvane;
  using Element = typename LocalView::Element;
  using MatrixRT = Dune::FieldMatrix<double,3,3>;
  const int dim = 3;
  const int nCompo = 3;

  // assembleCellProblem only prints the matrix formed by this routine and does not add it to the
  // global matrix. A refused gamma throws before elementMatrix is touched.
  checkGamma(gamma);

  const Element element = localView.element();
  auto geometry = element.geometry();

  elementMatrix.setSize(localView.size()+3, localView.size()+3);
  elementMatrix = 0;

  const int localPhiOffset = localView.size();
  // The three displacement components share one scalar basis, so the finite element of child 0
  // serves for all of them.
  const auto& localFiniteElement = localView.tree().child(0).finiteElement();
  const unsigned int nSf = localFiniteElement.localBasis().size();

  const std::array<MatrixRT,3> basisContainer = strainModes<MatrixRT>();

  int orderQR = 2*(dim*localFiniteElement.localBasis().order()-1);
  const auto& quad = Dune::QuadratureRules<double,dim>::rule(element.type(), orderQR);

  for (const auto& quadPoint : quad)
  {
    const auto& quadPos = quadPoint.position();
    const auto jacobianInverseTransposed = geometry.jacobianInverseTransposed(quadPos);
    const double integrationElement = geometry.integrationElement(quadPos);

    // The gradients depend on the quadrature point alone and are formed once here, then reused for
    // every component and shape function.
    const auto gradients = shapeFunctionGradients(localFiniteElement.localBasis(), jacobianInverseTransposed, quadPos);

    for (std::size_t k = 0; k < nCompo; k++)
      for (std::size_t l = 0; l < nCompo; l++)
        for (std::size_t i = 0; i < nSf; i++)
          for (std::size_t j = 0; j < nSf; j++)
          {
            const MatrixRT defGradientU = scaledDeformationGradient<MatrixRT>(gradients[i], k, gamma);
            const MatrixRT defGradientV = scaledDeformationGradient<MatrixRT>(gradients[j], l, gamma);

            const MatrixRT strainU = symmetricPart(defGradientU);
            const MatrixRT strainV = symmetricPart(defGradientV);

            const MatrixRT stressU = stress(strainU, mu, lambda, quadPos);
            // The qualified name is required: the variable being declared already hides the
            // function of the same name within its own initializer.
            const double energyDensity = Dune::Lorvane::energyDensity(stressU, strainV);

            // The trial function (k, i) selects the column and the test function (l, j) the row.
            // localIndex turns component and shape function into the flat local number, so the
            // loops assume no ordering of the unknowns.
            const std::size_t col = localView.tree().child(k).localIndex(i);
            const std::size_t row = localView.tree().child(l).localIndex(j);
            elementMatrix[row][col] += energyDensity * quadPoint.weight() * integrationElement;

            for (std::size_t m = 0; m < 3; m++)
            {
              const MatrixRT stressG = stress(basisContainer[m], mu, lambda, quadPos);
              const double energyDensityGphi = Dune::Lorvane::energyDensity(stressG, strainV);

              const double value = energyDensityGphi * quadPoint.weight() * integrationElement;
              elementMatrix[row][localPhiOffset+m] += value;
              elementMatrix[localPhiOffset+m][row] += value;

              // The strain-mode block takes one contribution per quadrature point
              for (std::size_t n = 0; n < 3; n++)
              {
                const double energyDensityGG = Dune::Lorvane::energyDensity(stressG, basisContainer[n]);
                if (k == 0 and l == 0 and i == 0 and j == 0)
                  elementMatrix[localPhiOffset+m][localPhiOffset+n] += energyDensityGG * quadPoint.weight() * integrationElement;
              }
            }
          }
  }
}


// Element stiffness matrix of the cell problem: linear elasticity on the scaled
// symmetric gradients, bordered by the three strain-mode unknowns
template<class LocalView, class Matrix, class localFunction1, class localFunction2>
void computeElementStiffnessMatrix(const LocalView& localView,
                                   Matrix& elementMatrix,
                                   const localFunction1& mu,
                                   const localFunction2& lambda,
                                   const double gamma)
{
  using namespace Dune::Lorvane;
  using Element = typename LocalView::Element;
  using MatrixRT = Dune::FieldMatrix<double,3,3>;
  const int dim = 3;
  const int nCompo = 3;

  // Throws before any allocation or evaluation, so that scaledDeformationGradient can divide by
  // gamma unchecked.
  checkGamma(gamma);

  const Element element = localView.element();
  auto geometry = element.geometry();

  // Three rows and columns are added for the strain modes. First-order shape functions on a
  // hexahedron give 8 * 3 = 24 displacement unknowns and so a 27x27 matrix. setSize does not clear
  // the entries, and everything below accumulates with +=, hence the assignment of zero.
  elementMatrix.setSize(localView.size()+3, localView.size()+3);
  elementMatrix = 0;

  // First local index of the strain modes. globalIndex in assembleCellProblem relies on the same
  // layout: it maps local index localPhiOffset+m to global index basis.size()+m.
  const int localPhiOffset = localView.size();
  const auto& localFiniteElement = localView.tree().child(0).finiteElement();
  const unsigned int nSf = localFiniteElement.localBasis().size();

  const std::array<MatrixRT,3> basisContainer = strainModes<MatrixRT>();

  // For shape functions of order 1 this gives 2*(3*1-1) = 4. computeElementLoadVector uses the
  // same formula, so matrix and load are integrated with the same rule.
  int orderQR = 2*(dim*localFiniteElement.localBasis().order()-1);
  // rule() hands out a reference to a rule that the library caches, so holding it by reference for
  // the loop is enough.
  const auto& quad = Dune::QuadratureRules<double,dim>::rule(element.type(), orderQR);

  for (const auto& quadPoint : quad)
  {
    const auto& quadPos = quadPoint.position();
    const auto jacobianInverseTransposed = geometry.jacobianInverseTransposed(quadPos);
    // Volume factor of the map from the reference element. Every contribution is multiplied by it
    // and by the weight of the quadrature point.
    const double integrationElement = geometry.integrationElement(quadPos);

    const auto gradients = shapeFunctionGradients(localFiniteElement.localBasis(), jacobianInverseTransposed, quadPos);

    // Displacement block
    for (std::size_t k = 0; k < nCompo; k++)
      for (std::size_t l = 0; l < nCompo; l++)
        for (std::size_t i = 0; i < nSf; i++)
          for (std::size_t j = 0; j < nSf; j++)
          {
            const MatrixRT defGradientU = scaledDeformationGradient<MatrixRT>(gradients[i], k, gamma);
            const MatrixRT defGradientV = scaledDeformationGradient<MatrixRT>(gradients[j], l, gamma);

            const MatrixRT strainU = symmetricPart(defGradientU);
            const MatrixRT strainV = symmetricPart(defGradientV);

            const MatrixRT stressU = stress(strainU, mu, lambda, quadPos);
            // The stress is taken of the trial strain and contracted with the test strain. For
            // this isotropic law that equals 2 mu U : V + lambda tr(U) tr(V), so exchanging the
            // two gives the same value up to rounding.
            const double energyDensity = Dune::Lorvane::energyDensity(stressU, strainV);

            const std::size_t col = localView.tree().child(k).localIndex(i);
            const std::size_t row = localView.tree().child(l).localIndex(j);
            elementMatrix[row][col] += energyDensity * quadPoint.weight() * integrationElement;
          }

    // Strain-mode columns: strain modes against the test functions
    for (std::size_t l = 0; l < nCompo; l++)
      for (std::size_t j = 0; j < nSf; j++)
      {
        // Neither a trial function nor its component enters here, so these loops stand outside the
        // four-fold nest above. Inside it, every contribution would be added once per trial
        // function.
        const MatrixRT defGradientV = scaledDeformationGradient<MatrixRT>(gradients[j], l, gamma);
        const MatrixRT strainV = symmetricPart(defGradientV);

        for (std::size_t m = 0; m < 3; m++)
        {
          // The modes are constant, but their stress depends on the position through mu and
          // lambda, so it is formed at each quadrature point.
          const MatrixRT stressG = stress(basisContainer[m], mu, lambda, quadPos);
          const double energyDensityGphi = Dune::Lorvane::energyDensity(stressG, strainV);

          const std::size_t row = localView.tree().child(l).localIndex(j);
          const double value = energyDensityGphi * quadPoint.weight() * integrationElement;
          elementMatrix[row][localPhiOffset+m] += value;
        }
      }

    // Strain-mode rows: trial functions against the strain modes
    for (std::size_t k = 0; k < nCompo; k++)
      for (std::size_t i = 0; i < nSf; i++)
      {
        const MatrixRT defGradientU = scaledDeformationGradient<MatrixRT>(gradients[i], k, gamma);
        const MatrixRT strainU = symmetricPart(defGradientU);
        // Formed once per trial function, since only the contraction below depends on the mode.
        const MatrixRT stressU = stress(strainU, mu, lambda, quadPos);

        for (std::size_t n = 0; n < 3; n++)
        {
          // Here the mode takes the place of the test function. The law is symmetric in its two
          // strains, so these rows are the transpose of the strain-mode columns up to rounding; a
          // change to one part has to be matched in the other.
          const double energyDensityPhiG = Dune::Lorvane::energyDensity(stressU, basisContainer[n]);

          const std::size_t col = localView.tree().child(k).localIndex(i);
          elementMatrix[localPhiOffset+n][col] += energyDensityPhiG * quadPoint.weight() * integrationElement;
        }
      }

    // Strain-mode block
    for (std::size_t m = 0; m < 3; m++)
      for (std::size_t n = 0; n < 3; n++)
      {
        const MatrixRT stressG = stress(basisContainer[m], mu, lambda, quadPos);
        // With constant mu and lambda, the entries per unit volume are 2 mu + lambda for G_1 or
        // G_2 with itself, lambda for G_1 with G_2, mu for G_3 with itself, and 0 for G_3 with
        // either of the others.
        const double energyDensityGG = Dune::Lorvane::energyDensity(stressG, basisContainer[n]);

        elementMatrix[localPhiOffset+m][localPhiOffset+n] += energyDensityGG * quadPoint.weight() * integrationElement;
      }
  }
}


// Element load vector: the stress of every displacement unknown contracted with the force term
template<class LocalView, class LocalFunction1, class LocalFunction2, class Vector, class Force>
void computeElementLoadVector(const LocalView& localView,
                              LocalFunction1& mu,
                              LocalFunction2& lambda,
                              const double gamma,
                              Vector& elementRhs,
                              const Force& forceTerm)
{
  using namespace Dune::Lorvane;
  using MatrixRT = Dune::FieldMatrix<double,3,3>;
  const int dim = 3;
  const int nCompo = 3;

  checkGamma(gamma);

  const auto element = localView.element();
  auto geometry = element.geometry();
  const auto& localFiniteElement = localView.tree().child(0).finiteElement();
  const unsigned int nSf = localFiniteElement.localBasis().size();

  // Only displacement unknowns get an entry. assembleCellProblem passes every position of this
  // vector to localView.index, which knows no strain modes, so the size must not grow by three as
  // in the matrix. The last three entries of the global load keep the zero set there.
  elementRhs.resize(localView.size());
  elementRhs = 0;

  int orderQR = 2*(dim*localFiniteElement.localBasis().order()-1);
  const auto& quad = Dune::QuadratureRules<double,dim>::rule(element.type(), orderQR);

  for (const auto& quadPoint : quad)
  {
    const auto& quadPos = quadPoint.position();
    // Holds the transposed inverse of the Jacobian, the form that shapeFunctionGradients
    // multiplies with.
    const auto jacobian = geometry.jacobianInverseTransposed(quadPos);
    const double integrationElement = geometry.integrationElement(quadPos);

    const auto gradients = shapeFunctionGradients(localFiniteElement.localBasis(), jacobian, quadPos);

    for (std::size_t i = 0; i < nSf; i++)
      for (std::size_t k = 0; k < nCompo; k++)
      {
        const MatrixRT defGradientU = scaledDeformationGradient<MatrixRT>(gradients[i], k, gamma);
        const MatrixRT strainU = symmetricPart(defGradientU);
        const MatrixRT stressU = stress(strainU, mu, lambda, quadPos);

        // The force term is evaluated anew for every entry it contributes
        double energyDensity = 0;
        // The contraction of energyDensity written out, with the force term as second matrix. For
        // the x3G_1 passed in by main, only entry [0][0] is nonzero, so the sum reduces to
        // stressU[0][0] * x3.
        for (int ii = 0; ii < nCompo; ii++)
          for (int jj = 0; jj < nCompo; jj++)
            energyDensity += stressU[ii][jj] * evaluateBound(forceTerm, quadPos)[ii][jj];

        // Uses the same local numbering as the displacement block of the matrix, so load entry and
        // matrix row refer to the same unknown.
        const std::size_t row = localView.tree().child(k).localIndex(i);
        elementRhs[row] += energyDensity * quadPoint.weight() * integrationElement;
      }
  }
}

#endif // DUNE_LORVANE_ELEMENTASSEMBLY_HH
