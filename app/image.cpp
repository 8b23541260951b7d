/*
 * Reads an image file into an Image and cuts frames of fixed size out of one. readImage first
 * makes sure that the path is a file, then picks a reader: .npy by extension, binary PGM and PPM
 * by their first two bytes, and the rest through a reader library loaded at run time. Failures
 * leave as IoError, while conversions the user should know of go to the note sink.
 */
#include "app/image.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "app/errors.hpp"
#include "app/npy.hpp"
#include "app/oiio_reader.hpp"

namespace tavlo {
namespace {

std::string lowerExtension(const std::filesystem::path& p) {
  std::string e = p.extension().string();
  // Taking unsigned char matters: tolower is undefined for the negative values a plain char can
  // hold.
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e;
}

void requireReadableFile(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error code form a failing status does not throw; it ends in the "no such file"
  // message below.
  auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status))
    throw IoError("cannot read '" + path.string() + "': no such file");
  if (std::filesystem::is_directory(status))
    throw IoError("cannot read '" + path.string() + "': it is a directory");
}

Image fromNpy(const std::filesystem::path& path) {
  NpyArray a = readNpy(path);
  // A 2 x 480 x 640 array is refused as "3-D (2 x 480 x 640)" rather than having one plane picked
  // from it.
  if (a.shape.size() != 2) {
    std::string shape;
    for (std::size_t d = 0; d < a.shape.size(); ++d)
      shape += (d ? " x " : "") + std::to_string(a.shape[d]);
    throw IoError("cannot read '" + path.string() +
                  "': an image must be a 2-D array; this one is " + std::to_string(a.shape.size()) +
                  "-D" + (a.shape.empty() ? std::string() : " (" + shape + ")"));
  }
  // Guards the narrowing to int below.
  if (a.shape[0] > INT32_MAX || a.shape[1] > INT32_MAX)
    throw IoError("cannot read '" + path.string() + "': the array is too large");
  Image im;
  im.rows = static_cast<int>(a.shape[0]);
  im.cols = static_cast<int>(a.shape[1]);
  im.pixels = std::move(a.data);
  return im;
}

// Binary PGM and PPM are read here: the image library's reader does not return 16-bit samples
// exactly (65535 comes back as 65534).
bool isBinaryPnm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  // The stream test comes first: a file shorter than two bytes fails the read and is not PNM.
  return in && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6');
}

Image fromPnm(const std::filesystem::path& path, const NoteSink& note) {
  const std::string name = path.string();
  const std::vector<char> raw = readFileBytes(path);
  std::size_t at = 2;
  // Header: width, height and maxval as decimal numbers between whitespace and comments.
  auto number = [&]() -> long {
    // Repeats because blanks and comments may alternate; a comment runs to the end of its line.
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
    // Stops taking digits once v has reached 2^30, so v stays below about 10^10 and cannot
    // overflow a 64-bit long.
    while (at < raw.size() && std::isdigit(static_cast<unsigned char>(raw[at])) && v < 1L << 30)
      v = v * 10 + (raw[at++] - '0');
    // -1 means that no digit was found, which the header test refuses along with 0.
    return at == start ? -1 : v;
  };
  const int channels = raw[1] == '6' ? 3 : 1;
  long width = number(), height = number(), maxval = number();
  // height > 0 is tested before the division. The quotient keeps the pixel count within an int: at
  // a height of 50000 the widest image allowed is 42949.
  if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 65535 || at >= raw.size() ||
      width > INT32_MAX / height)
    throw IoError("cannot read '" + name + "': the PNM header is malformed");
  ++at; // the single whitespace byte before the samples
  const std::size_t bytes = maxval < 256 ? 1 : 2;
  const std::size_t count = static_cast<std::size_t>(width) * height * channels;
  // The header test left at below the size before its last step, so this subtraction cannot wrap.
  if (raw.size() - at < count * bytes)
    throw IoError("cannot read '" + name + "': the image data is corrupt or truncated",
                  {std::to_string(raw.size() - at) + " bytes of samples, " +
                   std::to_string(count * bytes) + " expected"});
  // Two-byte samples have the high byte first: 0x01 0x02 is 258. Values are returned as stored,
  // not scaled by maxval.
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
  // Colour samples are interleaved, so pixel 2 is made from samples 6, 7 and 8.
  for (std::size_t p = 0; p < im.pixels.size(); ++p)
    im.pixels[p] =
        channels == 1 ? sample(p) : lumaBT601(sample(3 * p), sample(3 * p + 1), sample(3 * p + 2));
  return im;
}

// The reader library: next to the program first, else where the build put it.
OiioReadFn oiioReader() {
  // The search runs once, on the first call, and its outcome is kept, a failure included.
  static OiioReadFn fn = [] {
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
      candidates.push_back(self.parent_path() / kOiioReaderFile);
#ifdef TAVLO_OIIO_READER_PATH
    candidates.emplace_back(TAVLO_OIIO_READER_PATH);
#endif
    // Takes the first library that both opens and has the symbol. Its handle stays open, because
    // the returned function lives in it.
    for (const auto& c : candidates)
      if (void* h = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL))
        if (void* f = ::dlsym(h, kOiioReadSymbol))
          return reinterpret_cast<OiioReadFn>(f);
    return OiioReadFn{nullptr};
  }();
  return fn;
}

Image fromOiio(const std::filesystem::path& path, const NoteSink& note) {
  OiioReadFn read = oiioReader();
  if (!read)
    throw IoError("cannot read '" + path.string() + "': the image reader library " +
                      kOiioReaderFile + " is missing",
                  {"it belongs next to the program"});
  OiioReadResult r;
  read(path.c_str(), &r);
  // Notes are passed on before the result is tested, so they reach the user even when the read
  // failed.
  for (const std::string& n : r.notes)
    note(n);
  if (!r.ok)
    throw IoError(r.error, r.detail);
  return std::move(r.image);
}

} // namespace

Image readImage(const std::filesystem::path& path, const NoteSink& note) {
  requireReadableFile(path);
  if (lowerExtension(path) == ".npy")
    return fromNpy(path);
  if (isBinaryPnm(path))
    return fromPnm(path, note);
  return fromOiio(path, note);
}

Image cropFrame(const Image& image, int row, int col, const std::string& name) {
  // first counts from 1, and the sum is made in long long so that it cannot overflow. An extent of
  // 480 at row 33 ends at 33 + 480 - 1 = 512 and fits 512 rows; row 34 does not.
  auto fits = [](int first, int extent, int size) {
    return first >= 1 && static_cast<long long>(first) + extent - 1 <= size;
  };
  if (!fits(row, kFrameRows, image.rows) || !fits(col, kFrameCols, image.cols))
    throw IoError("cannot crop '" + name + "': the " + std::to_string(kFrameRows) + " x " +
                      std::to_string(kFrameCols) + " region at row " + std::to_string(row) +
                      ", column " + std::to_string(col) + " does not fit",
                  {"the image is " + std::to_string(image.rows) + " x " +
                   std::to_string(image.cols) + " (rows x columns)"});
  Image out;
  out.rows = kFrameRows;
  out.cols = kFrameCols;
  out.pixels.resize(static_cast<std::size_t>(kFrameRows) * kFrameCols);
  // row and col count from 1 and at() from 0, hence the - 1.
  for (int r = 0; r < kFrameRows; ++r)
    for (int c = 0; c < kFrameCols; ++c)
      out.pixels[static_cast<std::size_t>(r) * kFrameCols + c] = image.at(row - 1 + r, col - 1 + c);
  return out;
}

} // namespace tavlo
