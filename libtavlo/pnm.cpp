/*
 * Turns the bytes of a binary PGM or PPM into an image of doubles, one grey value per pixel. Both
 * entry points, one for an open file and one for bytes in memory, go through the same order: parse
 * the header, check the pixel limit, check that the samples are present, size the image, then
 * convert. The file path converts block by block, the memory path in a single call. The header's
 * offset and sample size steer each later step, so the header has to be parsed first.
 */
#include "libtavlo/pnm.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "libtavlo/errors.hpp"
#include "libtavlo/image_limits.hpp"

namespace tavlo {
namespace {

[[noreturn]] void malformed(const std::string& name) {
  throw IoError("cannot read '" + name + "': the PNM header is malformed");
}

void checkImage(const PnmHeader& h, const std::string& name, const ReadOptions& options) {
  checkPixelLimit(name, h.height, h.width, options.maxPixels);
}

// Converts the samples of whole pixels in `bytes`, starting at pixel `first`.
void convert(const PnmHeader& h, std::span<const std::byte> bytes, std::size_t first,
             std::vector<double>& pixels) {
  const std::size_t sb = h.sampleBytes(), pb = sb * static_cast<std::size_t>(h.channels);
  auto sample = [&](std::size_t at) -> double {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    // Two-byte samples have the high byte first: 0x01 0x02 gives 1 * 256 + 2 = 258. The value is
    // not scaled by maxval.
    return sb == 1 ? p[0] : (p[0] << 8) | p[1];
  };
  // Bounded by the pixels still to fill as well as by the input, since decodePnm passes everything
  // after the header and that may run past the last sample.
  const std::size_t n = std::min(bytes.size() / pb, pixels.size() - first);
  for (std::size_t k = 0; k < n; ++k)
    pixels[first + k] =
        h.channels == 1 ? sample(k * pb)
                        : lumaBT601(sample(k * pb), sample(k * pb + sb), sample(k * pb + 2 * sb));
}

Image makeImage(const PnmHeader& h, const std::string& name, const NoteSink& note) {
  Image im;
  // The narrowing to int relies on parsePnmHeader having refused sides above INT32_MAX.
  im.rows = static_cast<int>(h.height);
  im.cols = static_cast<int>(h.width);
  im.pixels.resize(static_cast<std::size_t>(h.width * h.height));
  if (h.channels == 3)
    note("'" + name +
         "' has 3 channels; converted to grey with the luma weights 0.299, 0.587, 0.114");
  return im;
}

} // namespace

bool isBinaryPnm(std::span<const std::byte> start) {
  return start.size() >= 2 && start[0] == std::byte{'P'} &&
         (start[1] == std::byte{'5'} || start[1] == std::byte{'6'});
}

PnmHeader parsePnmHeader(std::span<const std::byte> bytes, const std::string& name) {
  if (!isBinaryPnm(bytes))
    malformed(name);
  // Unsigned, because isspace and isdigit are undefined for negative values other than EOF.
  auto at = [&](std::size_t i) { return std::to_integer<unsigned char>(bytes[i]); };
  std::size_t pos = 2;
  // Width, height and maxval: decimal numbers between whitespace and comments.
  auto number = [&]() -> std::uint64_t {
    // Repeats because a comment may be followed by more whitespace or another comment. The newline
    // ending a comment is left for the next round to skip as whitespace.
    for (;;) {
      while (pos < bytes.size() && std::isspace(at(pos)))
        ++pos;
      if (pos < bytes.size() && at(pos) == '#') {
        while (pos < bytes.size() && at(pos) != '\n')
          ++pos;
        continue;
      }
      break;
    }
    const std::size_t start = pos;
    std::uint64_t v = 0;
    // Capping at 2^40 keeps v * 10 + 9 within 64 bits however many digits follow, and is still
    // large enough to fail the range checks below.
    while (pos < bytes.size() && std::isdigit(at(pos)))
      v = std::min<std::uint64_t>(v * 10 + (at(pos++) - '0'), std::uint64_t{1} << 40);
    if (pos == start)
      malformed(name);
    return v;
  };
  PnmHeader h;
  h.channels = at(1) == '6' ? 3 : 1;
  // Each call moves pos forward, so these calls must stay in the order of the header's fields.
  h.width = number();
  h.height = number();
  const std::uint64_t maxval = number();
  // A single whitespace byte ends the header.
  if (h.width == 0 || h.height == 0 || maxval == 0 || maxval > 65535 || pos >= bytes.size() ||
      !std::isspace(at(pos)))
    malformed(name);
  if (h.width > INT32_MAX || h.height > INT32_MAX)
    throw IoError("cannot read '" + name + "': the image is " + std::to_string(h.height) + " x " +
                  std::to_string(h.width) + " pixels, more than a side of 2147483647");
  h.maxval = static_cast<unsigned>(maxval);
  // For "P5\n4 3\n255\n" pos stops at 10, the final newline, and the samples start at 11.
  h.dataOffset = pos + 1;
  return h;
}

Image readPnm(const InputFile& file, const NoteSink& note, const ReadOptions& options) {
  const std::string name = file.name();
  const PnmHeader h = parsePnmHeader(file.readPrefix(kPnmHeaderLimit), name);
  checkImage(h, name, options);
  // The min makes this 0 instead of a wrapped huge number if the file is now shorter than its
  // header.
  const std::uint64_t available = file.size() - std::min<std::uint64_t>(file.size(), h.dataOffset);
  checkFileHolds(name, available, h.dataBytes(), "PNM file");
  Image im = makeImage(h, name, note);
  // Rows in blocks of about a megabyte, so that memory holds the doubles and one block.
  const std::size_t pixelBytes = h.sampleBytes() * static_cast<std::size_t>(h.channels);
  // For 16-bit colour, 6 bytes a pixel, this is 1048576 / 6 = 174762 pixels, so no pixel is split
  // between blocks.
  const std::size_t blockPixels = std::max<std::size_t>(1, (std::size_t{1} << 20) / pixelBytes);
  std::vector<std::byte> buffer(std::min(blockPixels, im.pixels.size()) * pixelBytes);
  for (std::size_t done = 0; done < im.pixels.size();) {
    const std::size_t n = std::min(blockPixels, im.pixels.size() - done);
    const std::span<std::byte> chunk(buffer.data(), n * pixelBytes);
    if (file.readAt(h.dataOffset + done * pixelBytes, chunk) != chunk.size())
      checkFileHolds(name, done * pixelBytes, h.dataBytes(), "PNM file"); // it shrank meanwhile
    convert(h, chunk, done, im.pixels);
    done += n;
  }
  return im;
}

Image decodePnm(std::span<const std::byte> bytes, const std::string& name, const NoteSink& note,
                const ReadOptions& options) {
  const PnmHeader h = parsePnmHeader(bytes, name);
  checkImage(h, name, options);
  checkFileHolds(name, bytes.size() - std::min(bytes.size(), h.dataOffset), h.dataBytes(),
                 "PNM file");
  Image im = makeImage(h, name, note);
  convert(h, bytes.subspan(h.dataOffset), 0, im.pixels);
  return im;
}

} // namespace tavlo
