#include "libtavlo/file_io.hpp"

#include <fstream>
#include <system_error>

#include "libtavlo/errors.hpp"

namespace tavlo {

std::vector<char> readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw IoError(
        "cannot read '" + path.string() + "': " +
        (std::filesystem::exists(path) ? "permission denied or not a file" : "no such file"));
  // One read of the whole file: going through a stream buffer character by character costs
  // more than decoding a frame.
  std::vector<char> raw;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > 0) {
    raw.resize(static_cast<std::size_t>(size));
    in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    raw.resize(static_cast<std::size_t>(in.gcount()));
  }
  // Whatever the size said (a file still growing, a pipe): the rest, in blocks.
  if (!in.bad()) {
    in.clear();
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
      raw.insert(raw.end(), block, block + in.gcount());
      if (!in)
        break;
    }
  }
  if (in.bad())
    throw IoError("cannot read '" + path.string() + "': read error");
  return raw;
}

} // namespace tavlo
