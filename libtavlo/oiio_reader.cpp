// The OpenImageIO reader, built as a library of its own that the program opens only when it
// meets an image that is neither .npy nor binary PNM: OpenImageIO brings some 250 shared
// libraries with it, whose loading would otherwise cost every run of the program 0.3 s.
#include "libtavlo/oiio_reader.hpp"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"

namespace tavlo {
namespace {

// Pixel values of one channel sample, in the file's own type.
template <class T> double sample(const std::vector<std::byte>& buf, std::size_t i) {
  T v;
  std::memcpy(&v, buf.data() + i * sizeof(T), sizeof(T));
  return static_cast<double>(v);
}

// The image codecs write their own complaints straight to stderr, ahead of the program's
// report; while a file is decoded stderr goes to a temporary file, and what the codecs said
// becomes detail of the report.
class StderrCapture {
public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = file_ ? ::dup(STDERR_FILENO) : -1;
    if (saved_ >= 0)
      ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() { finish(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores stderr; returns the lines written meanwhile.
  std::vector<std::string> finish() {
    std::vector<std::string> lines;
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
      std::rewind(file_);
      char buf[512];
      while (std::fgets(buf, sizeof buf, file_)) {
        std::string line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
          line.pop_back();
        if (!line.empty())
          lines.push_back(line);
      }
    }
    if (file_) {
      std::fclose(file_);
      file_ = nullptr;
    }
    return lines;
  }

private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// The library's own message for a failure, and the codec's, without repeats; the library's
// pending global message is taken too, so that it is not printed at exit.
std::vector<std::string> decoderDetail(std::string own, StderrCapture& capture) {
  std::vector<std::string> detail;
  auto add = [&](const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      std::string line = text.substr(start, end == std::string::npos ? end : end - start);
      if (!line.empty() && std::find(detail.begin(), detail.end(), line) == detail.end())
        detail.push_back(line);
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
  };
  add(own);
  add(OIIO::geterror());
  for (const std::string& line : capture.finish())
    add(line);
  return detail;
}

// The file the program opened and checked, read through a duplicate of its descriptor: the
// library never opens the path again, so what it decodes is the regular file that was checked.
// (Some of its readers take only a stdio stream as their source.)
class OpenStream {
public:
  OpenStream(int fd, const std::string& name) {
    int copy = ::dup(fd);
    if (copy >= 0)
      file_ = ::fdopen(copy, "rb");
    if (!file_) {
      const int err = errno;
      if (copy >= 0)
        ::close(copy);
      throw IoError("cannot read '" + name + "': " + openFailureReason(err));
    }
  }
  ~OpenStream() { std::fclose(file_); }
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;
  std::FILE* get() const { return file_; }

private:
  std::FILE* file_ = nullptr;
};

// The library's own bound on the pixel data of one image (in MB), set from the pixel limit
// with room for four float channels, so that it stops only what the limit would stop.
void setLibraryLimits(std::uint64_t maxPixels) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const std::uint64_t mb = std::max<std::uint64_t>(1, (maxPixels * 16 + (1u << 20) - 1) >> 20);
  OIIO::attribute("limits:imagesize_MB", static_cast<int>(std::min<std::uint64_t>(mb, INT32_MAX)));
}

// Uncompressed TIFF and BMP files hold every pixel: a header declaring more than the file's
// size is damaged or hostile, and is refused before anything is allocated.
void checkUncompressedSize(const OIIO::ImageInput& in, const OIIO::ImageSpec& spec,
                           std::uint64_t fileSize, const std::string& name) {
  const std::string format = in.format_name();
  int bits = 0;
  if (format == "tiff" && spec.get_string_attribute("compression") == "none")
    bits =
        spec.get_int_attribute("oiio:BitsPerSample", int(spec.format.size() * 8)) * spec.nchannels;
  else if (format == "bmp" && spec.get_string_attribute("compression").empty())
    bits = spec.get_int_attribute("bmp:bitsperpixel", 0);
  if (bits <= 0)
    return;
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(spec.width) * bits + 7) / 8;
  const std::uint64_t need = rowBytes * static_cast<std::uint64_t>(spec.height);
  if (need > fileSize)
    throw IoError("cannot read '" + name +
                  "': the file is truncated or damaged: its header "
                  "declares " +
                  std::to_string(spec.height) + " x " + std::to_string(spec.width) +
                  " uncompressed pixels (" + std::to_string(need) + " bytes), the file holds " +
                  std::to_string(fileSize) + " bytes");
}

// The number of images in an open file: the reader's own count where it gives one, else by
// seeking (which for TIFF only reads each page's directory).
int imageCount(OIIO::ImageInput& in) {
  int n = in.spec().get_int_attribute("oiio:subimages", 0);
  if (n <= 0)
    while (in.seek_subimage(n, 0))
      ++n;
  in.geterror(); // a failed seek past the last image leaves a message we do not need
  return std::max(n, 1);
}

bool isMovie(const OIIO::ImageInput& in) {
  return in.spec().get_int_attribute("oiio:Movie", 0) != 0;
}

std::string pageWord(bool movie) {
  return movie ? "frame" : "page";
}

// Whether the format the name suggests reads only through a file name of its own (the video
// reader): such a file is opened by name, after the program has checked that it is a regular
// file; every other format reads the descriptor the program opened.
bool readsOnlyByName(const std::string& name) {
  auto probe = OIIO::ImageInput::create(name, false);
  OIIO::geterror();
  return probe && !probe->supports("ioproxy");
}

// An image file open in the library, read through the program's descriptor where the format
// allows it. The input is closed before the stream it reads. maxPixels 0 leaves the library's
// own size bound as it is (counting pages decodes none).
class OpenImage {
public:
  OpenImage(const std::string& name, int fd, std::uint64_t maxPixels, StderrCapture& capture) {
    if (maxPixels > 0)
      setLibraryLimits(maxPixels);
    if (readsOnlyByName(name)) {
      in_ = OIIO::ImageInput::open(name);
    } else {
      stream_ = std::make_unique<OpenStream>(fd, name);
      proxy_ = std::make_unique<OIIO::Filesystem::IOFile>(stream_->get(),
                                                          OIIO::Filesystem::IOProxy::Read);
      in_ = OIIO::ImageInput::open(name, nullptr, proxy_.get());
    }
    if (in_)
      return;
    std::vector<std::string> detail = decoderDetail({}, capture);
    // The library's own size bound (set from the pixel limit) refused the header.
    if (maxPixels > 0 && std::any_of(detail.begin(), detail.end(), [](const std::string& d) {
          return d.find("limits:") != std::string::npos;
        }))
      throw IoError("cannot read '" + name + "': its header declares an image larger than the " +
                        "limit of " + std::to_string(maxPixels) + " pixels",
                    {detail.front(), kPixelLimitHint});
    throw IoError("cannot read '" + name + "': not an image file this program can read",
                  std::move(detail));
  }
  ~OpenImage() {
    if (in_) {
      in_->close();
      in_->geterror();
    }
    OIIO::geterror(); // a message left pending would be printed at exit
  }
  OpenImage(const OpenImage&) = delete;
  OpenImage& operator=(const OpenImage&) = delete;
  OIIO::ImageInput& operator*() const { return *in_; }
  OIIO::ImageInput* operator->() const { return in_.get(); }

private:
  std::unique_ptr<OpenStream> stream_;
  std::unique_ptr<OIIO::Filesystem::IOFile> proxy_;
  std::unique_ptr<OIIO::ImageInput> in_;
};

// page: 0-based, or -1 for the first image with a note when there are more.
Image fromOiio(const std::string& name, int fd, int page, const OiioReadOptions& options,
               const NoteSink& note) {
  StderrCapture capture;
  OpenImage in(name, fd, options.maxPixels, capture);
  const bool movie = isMovie(*in);
  if (page > 0 && !in->seek_subimage(page, 0)) {
    in->geterror();
    const int count = imageCount(*in);
    throw IoError("cannot read " + pageWord(movie) + " " + std::to_string(page + 1) + " of '" +
                  name + "': it has " + std::to_string(count) + " " + pageWord(movie) +
                  (count == 1 ? "" : "s"));
  }
  const int subimage = std::max(page, 0);
  const OIIO::ImageSpec spec = in->spec();
  checkPixelLimit(name, static_cast<std::uint64_t>(std::max(spec.height, 0)),
                  static_cast<std::uint64_t>(std::max(spec.width, 0)), options.maxPixels);
  if (spec.deep || spec.depth > 1)
    throw IoError("cannot read '" + name + "': volume and deep images are not supported");
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0)
    throw IoError("cannot read '" + name + "': the image is empty");
  checkUncompressedSize(*in, spec, options.fileSize, name);

  // Integer samples are read in their own type so that they keep their integer values (the
  // library would otherwise normalize them to 0..1).
  OIIO::TypeDesc type = spec.format;
  switch (type.basetype) {
  case OIIO::TypeDesc::UINT8:
  case OIIO::TypeDesc::INT8:
  case OIIO::TypeDesc::UINT16:
  case OIIO::TypeDesc::INT16:
  case OIIO::TypeDesc::UINT32:
  case OIIO::TypeDesc::INT32:
  case OIIO::TypeDesc::FLOAT:
  case OIIO::TypeDesc::DOUBLE:
    break;
  case OIIO::TypeDesc::HALF:
    type = OIIO::TypeDesc::FLOAT; // exact widening
    break;
  default:
    throw IoError("cannot read '" + name + "': unsupported pixel type " +
                  std::string(spec.format.c_str()));
  }
  const std::size_t w = static_cast<std::size_t>(spec.width);
  const std::size_t h = static_cast<std::size_t>(spec.height);
  const std::size_t nch = static_cast<std::size_t>(spec.nchannels);
  // Only the channels that make the grey value are decoded: the first, or the first three.
  const std::size_t used = nch >= 3 ? 3 : 1;
  std::vector<std::byte> buf(w * h * used * type.size());
  // A decoder that gives up, or that finishes but reports what it met (a JPEG's premature
  // end, a short TIFF strip), has read a damaged file.
  const bool read = in->read_image(subimage, 0, 0, static_cast<int>(used), type, buf.data());
  const std::string complaint = in->geterror();
  std::string damage;
  if (!read || !complaint.empty()) {
    std::vector<std::string> detail = decoderDetail(complaint, capture);
    if (!options.allowDamaged) {
      detail.push_back(kAllowDamagedHint);
      throw IoError("cannot read '" + name + "': the image data is corrupt or truncated",
                    std::move(detail));
    }
    damage = detail.empty() ? std::string("the decoder stopped early") : detail.front();
    note("'" + name + "' is damaged (" + damage + "); read anyway, as --allow-damaged asks");
  }
  bool morePages = page < 0 && in->seek_subimage(1, 0);
  in->geterror(); // a failed seek past the last page leaves a message we do not need
  OIIO::geterror();
  capture.finish();
  if (morePages)
    note("'" + name + "' has more than one " + pageWord(movie) + "; using the first");

  auto get = [&](std::size_t i) -> double {
    switch (type.basetype) {
    case OIIO::TypeDesc::UINT8:
      return sample<uint8_t>(buf, i);
    case OIIO::TypeDesc::INT8:
      return sample<int8_t>(buf, i);
    case OIIO::TypeDesc::UINT16:
      return sample<uint16_t>(buf, i);
    case OIIO::TypeDesc::INT16:
      return sample<int16_t>(buf, i);
    case OIIO::TypeDesc::UINT32:
      return sample<uint32_t>(buf, i);
    case OIIO::TypeDesc::INT32:
      return sample<int32_t>(buf, i);
    case OIIO::TypeDesc::FLOAT:
      return sample<float>(buf, i);
    default:
      return sample<double>(buf, i);
    }
  };

  Image im;
  im.rows = spec.height;
  im.cols = spec.width;
  im.damage = damage;
  im.pixels.resize(w * h);
  // A video decoder hands out colour even for a grey recording; equal channels are that grey,
  // exactly.
  bool greyAsColour = movie && nch >= 3;
  for (std::size_t p = 0; greyAsColour && p < w * h; ++p)
    greyAsColour = get(p * used) == get(p * used + 1) && get(p * used) == get(p * used + 2);
  if (greyAsColour) {
    for (std::size_t p = 0; p < w * h; ++p)
      im.pixels[p] = get(p * used);
  } else if (nch >= 3) {
    note("'" + name + "' has " + std::to_string(nch) +
         " channels; converted to grey with the luma weights 0.299, 0.587, 0.114" +
         (nch > 3 ? " (further channels ignored)" : ""));
    for (std::size_t p = 0; p < w * h; ++p)
      im.pixels[p] = lumaBT601(get(p * used), get(p * used + 1), get(p * used + 2));
  } else {
    if (nch == 2)
      note("'" + name + "' has 2 channels; using the first (grey) and ignoring the second");
    for (std::size_t p = 0; p < w * h; ++p)
      im.pixels[p] = get(p * used);
  }
  return im;
}

} // namespace
} // namespace tavlo

extern "C" void tavloOiioRead(const char* path, int fd, int page,
                              const tavlo::OiioReadOptions* options, tavlo::OiioReadResult* out) {
  try {
    out->image = tavlo::fromOiio(path, fd, page, *options,
                                 [&](const std::string& n) { out->notes.push_back(n); });
    out->ok = true;
  } catch (const tavlo::ProgramError& e) {
    out->ok = false;
    out->error = e.what();
    out->detail = e.detail();
  } catch (const std::exception& e) {
    out->ok = false;
    out->error = std::string("cannot read '") + path + "': " + e.what();
  }
}

extern "C" void tavloOiioCount(const char* path, int fd, tavlo::OiioCountResult* out) {
  try {
    tavlo::StderrCapture capture;
    // Counting decodes no pixels: the pixel limit is checked when a page is read.
    tavlo::OpenImage in(path, fd, 0, capture);
    out->count.video = tavlo::isMovie(*in);
    if (out->count.video) {
      out->count.images = tavlo::imageCount(*in);
    } else {
      // Pages are few: each is looked at, so that a thumbnail page is told from an exposure.
      const int width = in->spec().width, height = in->spec().height;
      int n = 0;
      for (; in->seek_subimage(n, 0); ++n)
        out->count.sameSize =
            out->count.sameSize && in->spec().width == width && in->spec().height == height;
      in->geterror();
      out->count.images = std::max(n, 1);
    }
    OIIO::geterror();
    out->ok = true;
  } catch (const tavlo::ProgramError& e) {
    out->ok = false;
    out->error = e.what();
  } catch (const std::exception& e) {
    out->ok = false;
    out->error = std::string("cannot read '") + path + "': " + e.what();
  }
}
