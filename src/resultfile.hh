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

// Whether a call failed because the place or the file system does not allow
// it (a mount point, a sticky directory, a file system without owners or
// modes), not for a fault: the result is then written in place
inline bool refused(int error)
{
  return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV
         || error == ENOTSUP || error == EOPNOTSUPP;
}

// Whether fileName may be replaced by a new file: the directory takes new
// files, and fileName is absent or a regular file this process may write.
// older gets the status of the file to replace; its st_mode is 0 when there
// is none.
inline bool replaceable(const std::string& fileName, struct stat& older)
{
  older = {};
  if (::access(".", W_OK | X_OK) != 0)
    return false;
  if (::lstat(fileName.c_str(), &older) != 0)
  {
    const bool absent = (errno == ENOENT);
    older = {};
    return absent;
  }
  return S_ISREG(older.st_mode) && ::access(fileName.c_str(), W_OK) == 0;
}

// Give the open file the permission bits and group of the file it is to
// replace, and its owner where this process may set that; with no older
// file, the mode a new file of the writer's gets. Returns 0, or the reason
// of the call that failed.
inline int takeOverAttributes(int descriptor, const struct stat& older)
{
  if (older.st_mode == 0)
  {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return ::fchmod(descriptor, 0666 & ~mask) == 0 ? 0 : errno;
  }

  struct stat status;
  if (::fstat(descriptor, &status) != 0)
    return errno;
  if ((status.st_uid != older.st_uid || status.st_gid != older.st_gid)
      && ::fchown(descriptor, older.st_uid, older.st_gid) != 0)
  {
    if (!refused(errno))
      return errno;
    // Not the owner, then: keep at least the group
    if (status.st_gid != older.st_gid && ::fchown(descriptor, -1, older.st_gid) != 0)
      return errno;
  }
  return ::fchmod(descriptor, older.st_mode & 07777) == 0 ? 0 : errno;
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

// Write the result to a temporary file beside fileName, give it the
// attributes of the file it replaces, flush it to disk and rename it to
// fileName. Returns false, leaving the temporary file to the caller, where
// the place allows writing fileName but refuses the attributes or the rename.
template<class Writer>
bool replaceResultFile(Writer& vtkWriter, const std::string& baseName,
                       const std::string& fileName, const struct stat& older)
{
  std::string temporaryFile = "." + baseName + "-XXXXXX.vtu";
  const int descriptor = ::mkstemps(temporaryFile.data(), 4);
  if (descriptor < 0)
    throwWriteFailure(fileName, errno);
  temporaryFileInProgress = temporaryFile;

  // Fill it, then set its attributes and flush it through the descriptor
  // that stays open for that
  try {
    writeVTKFile(vtkWriter, temporaryFile.substr(0, temporaryFile.size() - 4), fileName);
  }
  catch (...) {
    ::close(descriptor);
    throw;
  }
  const int attributeError = takeOverAttributes(descriptor, older);
  const int syncError = (attributeError == 0 && ::fsync(descriptor) != 0) ? errno : 0;
  const int closeError = (::close(descriptor) != 0) ? errno : 0;
  if (refused(attributeError))
    return false;
  for (const int error : {attributeError, syncError, closeError})
    if (error != 0)
      throwWriteFailure(fileName, error);

  // Put it in the result's place
  if (::rename(temporaryFile.c_str(), fileName.c_str()) != 0)
  {
    if (refused(errno))
      return false;
    throwWriteFailure(fileName, errno);
  }
  temporaryFileInProgress.clear();
  return true;
}

// Write the writer's output to baseName + ".vtu" in the current directory.
// A file of that name is replaced only by a complete new one with its
// attributes; something else in the way (a link, a directory, a file this
// process may not write) and a file that cannot be replaced (a mount point,
// another user's file in a sticky directory, a file system without modes)
// are written in place as they are, and never removed. A failure removes
// what this call created and throws Dune::IOError naming the file and the
// reason.
template<class Writer>
void writeResultFile(Writer& vtkWriter, const std::string& baseName)
{
  const std::string fileName = baseName + ".vtu";
  resultFileInProgress = fileName;
  try {
    struct stat older;
    if (!replaceable(fileName, older) || !replaceResultFile(vtkWriter, baseName, fileName, older))
    {
      removeTemporaryFile();
      writeVTKFile(vtkWriter, baseName, fileName);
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
