// The OpenImageIO reader, built as a library of its own that the program opens only when it
// meets an image that is neither .npy nor binary PNM: OpenImageIO brings some 250 shared
// libraries with it, whose loading would otherwise cost every run of the program 0.3 s.
#include "libtavlo/oiio_reader.hpp"

#include <OpenImageIO/imageio.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "libtavlo/errors.hpp"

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

std::unique_ptr<OIIO::ImageInput> openImage(const std::string& name, StderrCapture& capture) {
  auto in = OIIO::ImageInput::open(name);
  if (!in)
    throw IoError("cannot read '" + name + "': not an image file this program can read",
                  decoderDetail({}, capture));
  return in;
}

// page: 0-based, or -1 for the first image with a note when there are more.
Image fromOiio(const std::filesystem::path& path, int page, const NoteSink& note) {
  const std::string name = path.string();
  StderrCapture capture;
  auto in = openImage(name, capture);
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
  if (spec.deep || spec.depth > 1)
    throw IoError("cannot read '" + name + "': volume and deep images are not supported");
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0)
    throw IoError("cannot read '" + name + "': the image is empty");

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
  std::vector<std::byte> buf(w * h * nch * type.size());
  if (!in->read_image(subimage, 0, 0, spec.nchannels, type, buf.data()))
    throw IoError("cannot read '" + name + "': the image data is corrupt or truncated",
                  decoderDetail(in->geterror(), capture));
  bool morePages = page < 0 && in->seek_subimage(1, 0);
  in->geterror(); // a failed seek past the last page leaves a message we do not need
  in->close();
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
  im.pixels.resize(w * h);
  // A video decoder hands out colour even for a grey recording; equal channels are that grey,
  // exactly.
  bool greyAsColour = movie && nch >= 3;
  for (std::size_t p = 0; greyAsColour && p < w * h; ++p)
    greyAsColour = get(p * nch) == get(p * nch + 1) && get(p * nch) == get(p * nch + 2);
  if (greyAsColour) {
    for (std::size_t p = 0; p < w * h; ++p)
      im.pixels[p] = get(p * nch);
  } else if (nch >= 3) {
    note("'" + name + "' has " + std::to_string(nch) +
         " channels; converted to grey with the luma weights 0.299, 0.587, 0.114" +
         (nch > 3 ? " (further channels ignored)" : ""));
    for (std::size_t p = 0; p < w * h; ++p)
      im.pixels[p] = lumaBT601(get(p * nch), get(p * nch + 1), get(p * nch + 2));
  } else {
    if (nch == 2)
      note("'" + name + "' has 2 channels; using the first (grey) and ignoring the second");
    for (std::size_t p = 0; p < w * h; ++p)
      im.pixels[p] = get(p * nch);
  }
  return im;
}

} // namespace
} // namespace tavlo

extern "C" void tavloOiioRead(const char* path, int page, tavlo::OiioReadResult* out) {
  try {
    out->image =
        tavlo::fromOiio(path, page, [&](const std::string& n) { out->notes.push_back(n); });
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

extern "C" void tavloOiioCount(const char* path, tavlo::OiioCountResult* out) {
  try {
    tavlo::StderrCapture capture;
    auto in = tavlo::openImage(path, capture);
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
    in->close();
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
