#include "libtavlo/pnm.hpp"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"

namespace tavlo {

bool isBinaryPnm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  return in && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6');
}

Image readPnm(const std::filesystem::path& path, const NoteSink& note) {
  const std::string name = path.string();
  const std::vector<char> raw = readFileBytes(path);
  std::size_t at = 2;
  // Header: width, height and maxval as decimal numbers between whitespace and comments.
  auto number = [&]() -> long {
    for (;;) {
      while (at < raw.size() && std::isspace(static_cast<unsigned char>(raw[at])))
        ++at;
      if (at < raw.size() && raw[at] == '#') {
        while (at < raw.size() && raw[at] != '\n')
          ++at;
        continue;
      }
      break;
    }
    long v = 0;
    std::size_t start = at;
    while (at < raw.size() && std::isdigit(static_cast<unsigned char>(raw[at])) && v < 1L << 30)
      v = v * 10 + (raw[at++] - '0');
    return at == start ? -1 : v;
  };
  const int channels = raw[1] == '6' ? 3 : 1;
  long width = number(), height = number(), maxval = number();
  if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 65535 || at >= raw.size() ||
      width > INT32_MAX / height)
    throw IoError("cannot read '" + name + "': the PNM header is malformed");
  ++at; // the single whitespace byte before the samples
  const std::size_t bytes = maxval < 256 ? 1 : 2;
  const std::size_t count = static_cast<std::size_t>(width) * height * channels;
  if (raw.size() - at < count * bytes)
    throw IoError("cannot read '" + name + "': the image data is corrupt or truncated",
                  {std::to_string(raw.size() - at) + " bytes of samples, " +
                   std::to_string(count * bytes) + " expected"});
  auto sample = [&](std::size_t k) -> double {
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data() + at + k * bytes);
    return bytes == 1 ? p[0] : (p[0] << 8) | p[1];
  };
  Image im;
  im.rows = static_cast<int>(height);
  im.cols = static_cast<int>(width);
  im.pixels.resize(static_cast<std::size_t>(width) * height);
  if (channels == 3)
    note("'" + name +
         "' has 3 channels; converted to grey with the luma weights 0.299, 0.587, "
         "0.114");
  for (std::size_t p = 0; p < im.pixels.size(); ++p)
    im.pixels[p] =
        channels == 1 ? sample(p) : lumaBT601(sample(3 * p), sample(3 * p + 1), sample(3 * p + 2));
  return im;
}

} // namespace tavlo
