// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#ifndef DUNE_LORVANE_RESULTFILE_HH
#define DUNE_LORVANE_RESULTFILE_HH

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ios>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <dune/common/exceptions.hh>

// The result file being written and the temporary file written in its place
// (empty when it is written in place); both empty outside writeResultFile.
// A write error in the VTK writer's destructor ends the run in
// std::terminate, whose handler needs them.
inline std::string resultFileInProgress;
inline std::string temporaryFileInProgress;

// Throw the failure to write fileName, with the system's reason error
[[noreturn]] inline void throwWriteFailure(const std::string& fileName, int error)
{
  DUNE_THROW(Dune::IOError, "could not write " << fileName << ": "
             << (error != 0 ? std::strerror(error) : "reason unknown"));
}

// Remove the temporary file being written, if any
inline void removeTemporaryFile()
{
  if (!temporaryFileInProgress.empty())
    ::unlink(temporaryFileInProgress.c_str());
  temporaryFileInProgress.clear();
}

// For a run ended in std::terminate: the failure to write the result file
// with the system's reason error, its temporary file removed; null when no
// result file is being written
inline std::exception_ptr abandonResultFile(int error)
{
  if (resultFileInProgress.empty())
    return nullptr;
  removeTemporaryFile();
  try {
    throwWriteFailure(resultFileInProgress, error);
  }
  catch (...) {
    return std::current_exception();
  }
}

// Whether fileName may be replaced by a new file: the directory takes new
// files, and fileName is absent or a regular file this process may write
inline bool replaceable(const std::string& fileName)
{
  if (::access(".", W_OK | X_OK) != 0)
    return false;
  struct stat status;
  if (::lstat(fileName.c_str(), &status) != 0)
    return errno == ENOENT;
  return S_ISREG(status.st_mode) && ::access(fileName.c_str(), W_OK) == 0;
}

// Let the writer write its file name + ".vtu" for the result fileName; a
// stream failure becomes the failure to write fileName, with the reason
template<class Writer>
void writeVTKFile(Writer& vtkWriter, const std::string& name, const std::string& fileName)
{
  try {
    vtkWriter.write(name);
  }
  catch (const std::ios_base::failure&) {
    throwWriteFailure(fileName, errno);
  }
}

// Write the writer's output to baseName + ".vtu" in the current directory.
// A file of that name is replaced only by a complete new one; something else
// in the way (a link, a directory, a file this process may not write) is
// written through as it is and never removed. A failure removes what this
// call created and throws Dune::IOError naming the file and the reason.
template<class Writer>
void writeResultFile(Writer& vtkWriter, const std::string& baseName)
{
  const std::string fileName = baseName + ".vtu";
  resultFileInProgress = fileName;
  try {
    if (!replaceable(fileName))
      writeVTKFile(vtkWriter, baseName, fileName);
    else
    {
      // An empty file beside the result, with the mode the writer gives a new file
      std::string temporaryFile = "." + baseName + "-XXXXXX.vtu";
      const int descriptor = ::mkstemps(temporaryFile.data(), 4);
      if (descriptor < 0)
        throwWriteFailure(fileName, errno);
      temporaryFileInProgress = temporaryFile;
      const mode_t mask = ::umask(0);
      ::umask(mask);
      if (::fchmod(descriptor, 0666 & ~mask) != 0)
      {
        const int error = errno;
        ::close(descriptor);
        throwWriteFailure(fileName, error);
      }
      if (::close(descriptor) != 0)
        throwWriteFailure(fileName, errno);

      // Fill it, then put it in the result's place
      writeVTKFile(vtkWriter, temporaryFile.substr(0, temporaryFile.size() - 4), fileName);
      if (::rename(temporaryFile.c_str(), fileName.c_str()) != 0)
        throwWriteFailure(fileName, errno);
      temporaryFileInProgress.clear();
    }
  }
  catch (...) {
    removeTemporaryFile();
    resultFileInProgress.clear();
    throw;
  }
  resultFileInProgress.clear();
}

#endif // DUNE_LORVANE_RESULTFILE_HH
