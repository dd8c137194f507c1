// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#ifndef DUNE_LORVANE_RESULTFILE_HH
#define DUNE_LORVANE_RESULTFILE_HH

#include <cerrno>
#include <cstring>
#include <exception>
#include <ios>
#include <iostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>

#include <dune/common/exceptions.hh>

// The result file being written and the temporary file written in its place
// (empty when it is written in place); both empty outside writeResultFile.
// A write error in the VTK writer's destructor ends the run in
// std::terminate, whose handler needs them, and the error stream's own
// buffer while the writer's messages are held back (null otherwise).
inline std::string resultFileInProgress;
inline std::string temporaryFileInProgress;
inline std::streambuf* standardErrorBuffer = nullptr;

// The failure to write fileName, with the system's reason error
inline std::string writeFailure(const std::string& fileName, int error)
{
  return "could not write " + fileName + ": "
         + (error != 0 ? std::strerror(error) : "reason unknown");
}

[[noreturn]] inline void throwWriteFailure(const std::string& fileName, int error)
{
  DUNE_THROW(Dune::IOError, writeFailure(fileName, error));
}

// Remove the temporary file being written, if any; returns what to tell
// where it could not be removed, an empty string otherwise
inline std::string removeTemporaryFile()
{
  std::string leftOver;
  if (!temporaryFileInProgress.empty()
      && ::unlink(temporaryFileInProgress.c_str()) != 0 && errno != ENOENT)
    leftOver = "the temporary file " + temporaryFileInProgress
               + " could not be removed: " + std::strerror(errno);
  temporaryFileInProgress.clear();
  return leftOver;
}

// For a run ended in std::terminate: the failure to write the result file
// with the system's reason error, its temporary file removed; null when no
// result file is being written
inline std::exception_ptr abandonResultFile(int error)
{
  if (standardErrorBuffer)
    std::cerr.rdbuf(standardErrorBuffer);
  standardErrorBuffer = nullptr;
  if (resultFileInProgress.empty())
    return nullptr;
  const std::string leftOver = removeTemporaryFile();
  try {
    DUNE_THROW(Dune::IOError, writeFailure(resultFileInProgress, error)
               << (leftOver.empty() ? "" : "; ") << leftOver);
  }
  catch (...) {
    return std::current_exception();
  }
}

// Whether a call failed because the place or the file system does not allow
// it (a mount point, a sticky directory, a file system without owners, modes,
// ACLs or extended attributes), not for a fault: the result is then written
// in place
inline bool refused(int error)
{
  return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV
         || error == ENOTSUP || error == EOPNOTSUPP;
}

// Open the older result fileName for reading its attributes, and get its
// status into older: descriptor, or -1 where there is none (older.st_mode is
// then 0). Returns false where it may not be replaced: the directory takes
// no new files, or fileName is a link, not a regular file, has other names,
// or is a file this process may not read or write.
inline bool openOlderResult(const std::string& fileName, int& descriptor, struct stat& older)
{
  descriptor = -1;
  older = {};
  if (::access(".", W_OK | X_OK) != 0)
    return false;
  struct stat entry;
  if (::lstat(fileName.c_str(), &entry) != 0)
    return errno == ENOENT;
  if (!S_ISREG(entry.st_mode) || entry.st_nlink != 1 || ::access(fileName.c_str(), W_OK) != 0)
    return false;
  descriptor = ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  return descriptor >= 0 && ::fstat(descriptor, &older) == 0
         && older.st_dev == entry.st_dev && older.st_ino == entry.st_ino;
}

// Create a new file "." + baseName + "-XXXXXX.vtu" in the current directory,
// the X six random letters or digits, asking for mode as any create does:
// the umask or the directory's default ACL decides what it gets. Returns
// its descriptor and puts its name into temporaryFileInProgress; throws
// the failure to write fileName.
inline int createTemporaryFile(const std::string& baseName, const std::string& fileName, mode_t mode)
{
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device randomDevice;
  std::uniform_int_distribution<std::size_t> letter(0, sizeof(letters) - 2);
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    std::string name = "." + baseName + "-";
    for (int i = 0; i < 6; ++i)
      name += letters[letter(randomDevice)];
    name += ".vtu";
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor >= 0)
    {
      temporaryFileInProgress = name;
      return descriptor;
    }
    if (errno != EEXIST)
      break;
  }
  throwWriteFailure(fileName, errno);
}

// The error context of libacl's and libattr's copies: keeps the reason of
// the first failure they report (they may go on after one)
struct CopyFailure
{
  error_context context;
  int error;
};

inline void recordCopyFailure(error_context* context, const char*, ...)
{
  CopyFailure& failure = *reinterpret_cast<CopyFailure*>(context);
  if (failure.error == 0)
    failure.error = errno;
}

// Give the open file the access of the older file of status older, open as
// olderDescriptor: its owner and group, its permission bits with the access
// ACL, its setuid, setgid and sticky bits, and its extended attributes.
// Returns 0, or the reason where any of it could not be given; a refused
// one (see refused) also where the system silently dropped a bit.
inline int takeOverAccess(int descriptor, const std::string& temporaryFile,
                          int olderDescriptor, const std::string& fileName, const struct stat& older)
{
  // Owner and group first: changing them clears the setuid and setgid bits
  struct stat status;
  if (::fstat(descriptor, &status) != 0)
    return errno;
  if ((status.st_uid != older.st_uid || status.st_gid != older.st_gid)
      && ::fchown(descriptor, older.st_uid, older.st_gid) != 0)
    return errno;

  // Permission bits and ACL, then the other extended attributes, the way
  // the system's copy tools carry them
  CopyFailure failure = {{recordCopyFailure, nullptr, nullptr}, 0};
  errno = 0;
  if (::perm_copy_fd(fileName.c_str(), olderDescriptor, temporaryFile.c_str(), descriptor,
                     &failure.context) != 0
      || ::attr_copy_fd(fileName.c_str(), olderDescriptor, temporaryFile.c_str(), descriptor,
                        nullptr, &failure.context) != 0)
    return failure.error != 0 ? failure.error : (errno != 0 ? errno : EIO);

  // An ACL holds no setuid, setgid or sticky bit; the mode's group bits
  // are the ACL's mask, so that this leaves the ACL as it is
  if ((older.st_mode & 07000) != 0 && ::fchmod(descriptor, older.st_mode & 07777) != 0)
    return errno;

  // The setgid bit of a group this process is not in is dropped silently
  if (::fstat(descriptor, &status) != 0)
    return errno;
  if (status.st_uid != older.st_uid || status.st_gid != older.st_gid
      || (status.st_mode & 07777) != (older.st_mode & 07777))
    return EPERM;
  return 0;
}

// Let the writer write its file name + ".vtu" for the result fileName; a
// stream failure becomes the failure to write fileName, with the reason.
// The writer's own messages name fileName, also where it writes name.
template<class Writer>
void writeVTKFile(Writer& vtkWriter, const std::string& name, const std::string& fileName)
{
  std::ostringstream messages;
  standardErrorBuffer = std::cerr.rdbuf(messages.rdbuf());
  const auto passOnMessages = [&] {
    std::cerr.rdbuf(standardErrorBuffer);
    standardErrorBuffer = nullptr;
    std::string text = messages.str();
    const std::string writtenName = name + ".vtu";
    for (auto at = text.find(writtenName); at != std::string::npos;
         at = text.find(writtenName, at + fileName.size()))
      text.replace(at, writtenName.size(), fileName);
    std::cerr << text;
  };

  try {
    vtkWriter.write(name);
  }
  catch (const std::ios_base::failure&) {
    const int error = errno;
    passOnMessages();
    throwWriteFailure(fileName, error);
  }
  catch (...) {
    passOnMessages();
    throw;
  }
  passOnMessages();
}

// Write the result to a temporary file beside fileName, give it the access
// of the older file it replaces (opened as olderDescriptor, of status older;
// none where older.st_mode is 0), flush it to disk and rename it to
// fileName. Returns false, leaving the temporary file to the caller, where
// the place allows writing fileName but the access cannot be given or the
// rename is refused.
template<class Writer>
bool replaceResultFile(Writer& vtkWriter, const std::string& baseName, const std::string& fileName,
                       int olderDescriptor, const struct stat& older)
{
  // A new result gets what a plain create gets; one that replaces another
  // is readable by no one else until it has the older one's access
  const bool replacing = (older.st_mode != 0);
  const int descriptor = createTemporaryFile(baseName, fileName, replacing ? 0600 : 0666);

  // The writer opens it again by name, for which its owner needs to write it
  struct stat status;
  if (::fstat(descriptor, &status) == 0 && (status.st_mode & S_IWUSR) == 0)
  {
    ::close(descriptor);
    return false;
  }

  // Fill it, then give it the access and flush it through the descriptor
  // that stays open for that
  try {
    const std::string& temporaryFile = temporaryFileInProgress;
    writeVTKFile(vtkWriter, temporaryFile.substr(0, temporaryFile.size() - 4), fileName);
  }
  catch (...) {
    ::close(descriptor);
    throw;
  }
  int error = 0;
  if (replacing)
    error = takeOverAccess(descriptor, temporaryFileInProgress, olderDescriptor, fileName, older);
  const bool accessRefused = refused(error);
  if (error == 0 && ::fsync(descriptor) != 0)
    error = errno;
  if (::close(descriptor) != 0 && error == 0)
    error = errno;
  if (accessRefused)
    return false;
  if (error != 0)
    throwWriteFailure(fileName, error);

  // Put it in the result's place
  if (::rename(temporaryFileInProgress.c_str(), fileName.c_str()) != 0)
  {
    if (refused(errno))
      return false;
    throwWriteFailure(fileName, errno);
  }
  temporaryFileInProgress.clear();
  return true;
}

// Write the writer's output to baseName + ".vtu" in the current directory.
// A file of that name is replaced only by a complete new one with exactly
// its access; where that cannot be (a link, a file with other names, a
// directory or a file this process may not write, an access that cannot be
// given, a refused rename) it is written in place as it is, and never
// removed. A failure removes what this call created and throws
// Dune::IOError naming the file and the reason.
template<class Writer>
void writeResultFile(Writer& vtkWriter, const std::string& baseName)
{
  const std::string fileName = baseName + ".vtu";
  resultFileInProgress = fileName;
  int olderDescriptor = -1;
  try {
    struct stat older;
    const bool replaced = openOlderResult(fileName, olderDescriptor, older)
                          && replaceResultFile(vtkWriter, baseName, fileName, olderDescriptor, older);
    if (olderDescriptor >= 0)
      ::close(olderDescriptor);
    olderDescriptor = -1;
    if (!replaced)
    {
      const std::string leftOver = removeTemporaryFile();
      writeVTKFile(vtkWriter, baseName, fileName);
      if (!leftOver.empty())
        DUNE_THROW(Dune::IOError, "wrote " << fileName << " in place, but " << leftOver);
    }
  }
  catch (...) {
    if (olderDescriptor >= 0)
      ::close(olderDescriptor);
    resultFileInProgress.clear();
    const std::string leftOver = removeTemporaryFile();
    if (leftOver.empty())
      throw;
    try {
      throw;
    }
    catch (Dune::Exception& e) {
      e.message(e.what() + ("; " + leftOver));
      throw;
    }
    catch (const std::exception& e) {
      DUNE_THROW(Dune::IOError, e.what() << "; " << leftOver);
    }
  }
  resultFileInProgress.clear();
}

#endif // DUNE_LORVANE_RESULTFILE_HH
