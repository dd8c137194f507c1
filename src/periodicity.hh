// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#ifndef DUNE_LORVANE_PERIODICITY_HH
#define DUNE_LORVANE_PERIODICITY_HH

#include <dune/common/float_cmp.hh>
#include <dune/common/fvector.hh>

// Do two points of the cell denote the same point of the periodic cell?
// The cell has period 1 in the directions x1 and x2; x3 is not periodic.
// The coordinate of x, shifted by one period or not, is always compared
// with the unshifted coordinate of y.
inline const auto equivalent = [](const Dune::FieldVector<double,3>& x,
                                  const Dune::FieldVector<double,3>& y)
{
  return ((Dune::FloatCmp::eq(x[0], y[0])
           or Dune::FloatCmp::eq(x[0] + 1.0, y[0])
           or Dune::FloatCmp::eq(x[0] - 1.0, y[0]))
          and (Dune::FloatCmp::eq(x[1], y[1])
               or Dune::FloatCmp::eq(x[1] + 1.0, y[1])
               or Dune::FloatCmp::eq(x[1] - 1.0, y[1]))
          and Dune::FloatCmp::eq(x[2], y[2]));
};

#endif // DUNE_LORVANE_PERIODICITY_HH
