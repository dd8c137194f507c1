// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#include <config.h>

#include <dune/common/parallel/mpihelper.hh>
#include <dune/common/test/testsuite.hh>

// The cell grid needs a real communicator: the module must build against MPI
int main(int argc, char** argv)
{
  Dune::MPIHelper& helper = Dune::MPIHelper::instance(argc, argv);
  Dune::TestSuite t;

#if HAVE_MPI
  t.check(true);
#else
  t.check(false, "config.h defines HAVE_MPI");
#endif
  t.check(!Dune::MPIHelper::isFake, "MPIHelper is the real one");
  t.check(helper.size() == 1, "one process") << "size " << helper.size();

  return t.exit();
}
