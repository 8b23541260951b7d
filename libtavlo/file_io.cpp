/*
 * Opens a path, refuses anything but a regular file, and reads bytes from the descriptor at
 * explicit offsets. The InputFile constructor makes the checks, so an object it completes holds an
 * open descriptor and the size seen at that moment. readPrefix and readFileBytes size their
 * buffers from that size and trim them to what readAt delivers.
 */
#include "libtavlo/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libtavlo/errors.hpp"

namespace tavlo {
namespace {

const char* notRegular(mode_t mode) {
  if (S_ISDIR(mode))
    return "it is a directory";
  if (S_ISFIFO(mode))
    return "it is a FIFO (named pipe), not a regular file";
  if (S_ISCHR(mode))
    return "it is a character device, not a regular file";
  if (S_ISBLK(mode))
    return "it is a block device, not a regular file";
  if (S_ISSOCK(mode))
    return "it is a socket, not a regular file";
  return "it is not a regular file";
}

} // namespace

std::string openFailureReason(int err) {
  switch (err) {
  case ENOENT:
    return "no such file";
  case ENOTDIR:
    return "a directory on its path is not a directory";
  case EACCES:
  case EPERM:
    return "permission denied";
  case EMFILE:
    return "too many open files (this process may not open more)";
  case ENFILE:
    return "too many open files in the system";
  case ENOMEM:
    return "out of memory";
  default:
    return std::strerror(err);
  }
}

InputFile::InputFile(const std::filesystem::path& path, const std::string& what) : path_(path) {
  const std::string label =
      "cannot read " + (what.empty() ? "" : what + " ") + "'" + path.string() + "': ";
  // Opening a FIFO for reading would wait for a writer; O_NONBLOCK returns at once, and the
  // check below refuses it before anything is read.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0) {
    // With no descriptors left the cause lies in the process or the system, so the file's kind is
    // not looked up then.
    const int err = errno;
    // A socket or a device without a driver cannot even be opened: say what it is.
    if (err != EMFILE && err != ENFILE && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      throw IoError(label + notRegular(st.st_mode));
    throw IoError(label + openFailureReason(err));
  }
  if (::fstat(fd_, &st) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here;
    // errno is saved first because close may change it.
    const int err = errno;
    ::close(fd_);
    throw IoError(label + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw IoError(label + notRegular(st.st_mode));
  }
  // Reads of a regular file never block; clearing the flag keeps them ordinary.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), path_(std::move(other.path_)) {
  // The moved-from object must give up the descriptor, or both destructors would close it.
  other.fd_ = -1;
}

std::size_t InputFile::readAt(std::uint64_t offset, std::span<std::byte> out) const {
  std::size_t done = 0;
  // pread may deliver less than asked, so the loop continues from done: after 4096 of 10000 bytes
  // the next call asks for 5904 at offset + 4096. An interrupted call is repeated, and 0 means the
  // end of the file.
  while (done < out.size()) {
    ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw IoError("cannot read '" + path_.string() + "': " + std::strerror(errno));
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::vector<std::byte> InputFile::readPrefix(std::size_t limit) const {
  std::vector<std::byte> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(limit, size_)));
  // A file that shrank since it was opened yields fewer bytes than size_, and the unread tail is
  // cut off.
  bytes.resize(readAt(0, bytes));
  return bytes;
}

std::vector<char> readFileBytes(const std::filesystem::path& path, const std::string& what) {
  InputFile file(path, what);
  std::vector<char> raw(static_cast<std::size_t>(file.size()));
  raw.resize(file.readAt(0, std::as_writable_bytes(std::span(raw))));
  return raw;
}

} // namespace tavlo
