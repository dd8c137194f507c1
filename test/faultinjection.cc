// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:

// Preloaded into the program by the failure tests, it makes chosen calls
// fail on the files of a chosen name, and only on those, whatever else the
// process does before or between them:
//
//   LD_PRELOAD=libfaultinjection.so
//   INJECT_FAULTS=CALL:ERROR[,CALL:ERROR...]   e.g. fsync:EIO,unlink:EIO
//   INJECT_FAULTS_NAME=PATTERN                 a glob on the file's own name
//
// CALL is one of fopen (the C library's fopen and fopen64, which the
// standard streams open their files with), write, close and fsync (on a
// descriptor of such a file), rename (from such a name) and unlink. A write
// made to fail writes nothing; a close made to fail lets the descriptor go
// all the same, as a close that fails does.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The error to inject into call, 0 where it is not to fail
int faultOf(const char* call)
{
  static const struct { const char* name; int error; } errors[] = {
    {"EIO", EIO}, {"EMFILE", EMFILE}, {"EPERM", EPERM}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}
  };
  const char* faults = std::getenv("INJECT_FAULTS");
  if (!faults)
    return 0;
  const std::string wanted = std::string(call) + ":";
  for (std::string rest = faults; !rest.empty();)
  {
    const std::size_t comma = rest.find(',');
    const std::string fault = rest.substr(0, comma);
    rest = (comma == std::string::npos) ? "" : rest.substr(comma + 1);
    if (fault.compare(0, wanted.size(), wanted) != 0)
      continue;
    for (const auto& error : errors)
      if (fault.substr(wanted.size()) == error.name)
        return error.error;
    std::fprintf(stderr, "faultinjection: unknown error in %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}

// Whether the file path names has the name the faults are meant for
bool chosen(const char* path)
{
  const char* pattern = std::getenv("INJECT_FAULTS_NAME");
  if (!pattern || !path)
    return false;
  const char* slash = std::strrchr(path, '/');
  return ::fnmatch(pattern, slash ? slash + 1 : path, FNM_PERIOD) == 0;
}

// The same for the file open as descriptor
bool chosen(int descriptor)
{
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof(path) - 1);
  if (length < 0)
    return false;
  path[length] = '\0';
  // A removed file's link carries this mark
  if (char* deleted = std::strstr(path, " (deleted)"))
    *deleted = '\0';
  return chosen(path);
}

// The next definition of the function name, the one this library stands in front of
template<class Function>
Function next(const char* name)
{
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Whether call on what is to fail; sets errno if so
template<class File>
bool injected(const char* call, File file)
{
  const int error = faultOf(call);
  if (error == 0 || !chosen(file))
    return false;
  errno = error;
  return true;
}

} // end namespace

extern "C" {

FILE* fopen(const char* path, const char* mode)
{
  static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
  return injected("fopen", path) ? nullptr : real(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
  static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
  return injected("fopen", path) ? nullptr : real(path, mode);
}

ssize_t write(int descriptor, const void* data, size_t count)
{
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return injected("write", descriptor) ? -1 : real(descriptor, data, count);
}

int close(int descriptor)
{
  static const auto real = next<int (*)(int)>("close");
  if (!injected("close", descriptor))
    return real(descriptor);
  real(descriptor);
  errno = faultOf("close");
  return -1;
}

int fsync(int descriptor)
{
  static const auto real = next<int (*)(int)>("fsync");
  return injected("fsync", descriptor) ? -1 : real(descriptor);
}

int rename(const char* from, const char* to)
{
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  return injected("rename", from) ? -1 : real(from, to);
}

int unlink(const char* path)
{
  static const auto real = next<int (*)(const char*)>("unlink");
  return injected("unlink", path) ? -1 : real(path);
}

} // end extern "C"
