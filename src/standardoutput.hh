// -*- tab-width: 4; indent-tabs-mode: nil; c-basic-offset: 2 -*-
// vi: set et ts=4 sw=2 sts=2:
#ifndef DUNE_LORVANE_STANDARDOUTPUT_HH
#define DUNE_LORVANE_STANDARDOUTPUT_HH

#include <cerrno>
#include <cstring>
#include <ios>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <dune/common/exceptions.hh>

// Open each of the standard descriptors 0, 1 and 2 that is closed on
// /dev/null, the wrong way round (standard input for writing, standard
// output and error for reading), so that its use fails as it would have
// closed; otherwise the next file opened, such as MPI's internal pipe, would
// take its place and a closed standard output would seem to work. Call it
// before anything opens a file; throws Dune::IOError where it cannot.
inline void openClosedStandardDescriptors()
{
  for (int descriptor = 0; descriptor <= 2; ++descriptor)
  {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
      continue;
    const int opened = ::open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
    if (opened < 0)
      DUNE_THROW(Dune::IOError, "cannot open /dev/null in place of the closed descriptor "
                 << descriptor << ": " << std::strerror(errno));
    if (opened != descriptor)
    {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
}

// Stands in front of the buffer of a stream for as long as it lives and
// passes everything on, keeping the system's reason for the first write
// that failed: by the time the stream is looked at again, errno no longer
// holds it
class FailureRecordingBuffer
  : public std::streambuf
{
public:
  explicit FailureRecordingBuffer(std::ostream& stream)
    : stream_(stream)
    , buffer_(stream.rdbuf())
  {
    stream_.rdbuf(this);
  }

  ~FailureRecordingBuffer() override
  {
    stream_.rdbuf(buffer_);
  }

  FailureRecordingBuffer(const FailureRecordingBuffer&) = delete;
  FailureRecordingBuffer& operator=(const FailureRecordingBuffer&) = delete;

  // Whether a write failed, and the reason reported then (0 if none was)
  bool failed() const { return failed_; }
  int error() const { return error_; }

protected:
  int_type overflow(int_type c) override
  {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    return pass([&] { return buffer_->sputc(traits_type::to_char_type(c)); },
                [](int_type result) { return traits_type::eq_int_type(result, traits_type::eof()); });
  }

  std::streamsize xsputn(const char* s, std::streamsize count) override
  {
    return pass([&] { return buffer_->sputn(s, count); },
                [count](std::streamsize written) { return written < count; });
  }

  int sync() override
  {
    return pass([&] { return buffer_->pubsync(); },
                [](int result) { return result != 0; });
  }

private:
  // Do operation on the buffer behind; if its result is failed, record the
  // reason it left in errno, otherwise leave errno as it was before
  template<class Operation, class Failed>
  auto pass(Operation operation, Failed failed) -> decltype(operation())
  {
    const int errorBefore = errno;
    errno = 0;
    const auto result = operation();
    if (failed(result))
    {
      if (!failed_)
        error_ = errno;
      failed_ = true;
    }
    else
      errno = errorBefore;
    return result;
  }

  std::ostream& stream_;
  std::streambuf* buffer_;
  bool failed_ = false;
  int error_ = 0;
};

// Print the last line of the run on standard output, whose writes output
// records, unless one of them has failed; throw Dune::IOError with the
// reason if any write to it failed
inline void printLastLine(const FailureRecordingBuffer& output, const std::string& line)
{
  if (!output.failed() && std::cout)
    std::cout << line << std::endl;
  if (output.failed() || !std::cout)
  {
    const int error = output.error();
    DUNE_THROW(Dune::IOError, "writing to standard output failed"
               << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  }
}

#endif // DUNE_LORVANE_STANDARDOUTPUT_HH
