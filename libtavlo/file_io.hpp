// Reading input files: images, frame lists, masks. Only regular files are read: a FIFO, a
// device, a socket or a directory is refused at once (the file is opened without blocking and
// checked before anything is read), so that no input can hang the program or feed it without
// end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavlo {

class InputFile {
public:
  // Throws IoError "cannot read <what> '<path>': <reason>" (what may be empty): no such file,
  // permission denied, not a regular file (and what it is instead), too many open files.
  explicit InputFile(const std::filesystem::path& path, const std::string& what = {});
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;

  int descriptor() const { return fd_; }
  // The size when the file was opened.
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }
  std::string name() const { return path_.string(); }

  // Reads up to out.size() bytes from `offset`; fewer only at the end of the file. Throws
  // IoError on a read error.
  std::size_t readAt(std::uint64_t offset, std::span<std::byte> out) const;
  // The first min(limit, size()) bytes.
  std::vector<std::byte> readPrefix(std::size_t limit) const;

private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::filesystem::path path_;
};

// Why an open(2) failed, in words for a report: "no such file", "too many open files (this
// process may not open more)", ...
std::string openFailureReason(int err);

// The bytes of a whole regular file. Throws IoError naming the file.
std::vector<char> readFileBytes(const std::filesystem::path& path, const std::string& what = {});

} // namespace tavlo
