/*
 * Creates, fills, seals and maps a memory file that holds two images of doubles, one behind the
 * other. The writing side calls create(), store() for each image and then seal(); its descriptor
 * can then go to another process, which opens it with attach(). The descriptor and the mapping are
 * separate: unmap() drops only the mapping. The writable flag is true from create() to seal() and
 * guards store().
 */
#include "libtavlo/shared_images.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>

#include "libtavlo/errors.hpp"

namespace tavlo {
namespace {

[[noreturn]] void fail(const std::string& what) {
  // Reads errno, so it has to come directly after the failed call.
  throw IoError("cannot share the images with the worker processes: " + what + ": " +
                std::strerror(errno));
}

// Size and contents are frozen, and F_SEAL_SEAL keeps the set of seals itself from being changed.
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

} // namespace

// The source is left with a null data_, so only one of the two objects unmaps.
SharedImages::SharedImages(SharedImages&& o) noexcept
    : fd_(std::move(o.fd_)), rows_(o.rows_), cols_(o.cols_), data_(std::exchange(o.data_, nullptr)),
      writable_(o.writable_) {}

SharedImages& SharedImages::operator=(SharedImages&& o) noexcept {
  if (this != &o) {
    // The old mapping goes first, while rows_ and cols_ still give its length.
    unmap();
    fd_ = std::move(o.fd_);
    rows_ = o.rows_;
    cols_ = o.cols_;
    data_ = std::exchange(o.data_, nullptr);
    writable_ = o.writable_;
  }
  return *this;
}

SharedImages::~SharedImages() {
  unmap();
}

void SharedImages::unmap() {
  if (data_)
    ::munmap(data_, 2 * imageSize() * sizeof(double));
  data_ = nullptr;
}

SharedImages SharedImages::create(int rows, int cols) {
  SharedImages s;
  s.rows_ = rows;
  s.cols_ = cols;
  const std::size_t bytes = 2 * s.imageSize() * sizeof(double);
  s.fd_.reset(::memfd_create("tavlo-pair", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!s.fd_)
    fail("memfd_create");
  if (::ftruncate(s.fd_.get(), static_cast<off_t>(bytes)) != 0)
    fail("cannot size the shared file");
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, s.fd_.get(), 0);
  if (p == MAP_FAILED)
    fail("mmap");
  // Set only after the MAP_FAILED test: that value is not null, so the destructor would try to
  // unmap it.
  s.data_ = static_cast<double*>(p);
  s.writable_ = true;
  return s;
}

SharedImages SharedImages::attach(UniqueFd fd, int rows, int cols) {
  SharedImages s;
  s.rows_ = rows;
  s.cols_ = cols;
  s.fd_ = std::move(fd);
  const std::size_t bytes = 2 * s.imageSize() * sizeof(double);
  struct stat st {};
  const int seals = ::fcntl(s.fd_.get(), F_GET_SEALS);
  // The shrink seal is required too, because reading a mapping beyond the end of a shortened file
  // raises SIGBUS.
  if (seals < 0 || (seals & (F_SEAL_WRITE | F_SEAL_SHRINK)) != (F_SEAL_WRITE | F_SEAL_SHRINK) ||
      ::fstat(s.fd_.get(), &st) != 0 || static_cast<std::size_t>(st.st_size) != bytes)
    throw IoError("a worker process was handed a shared image file that is not a sealed pair of " +
                  std::to_string(rows) + " x " + std::to_string(cols) + " images");
  void* p = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, s.fd_.get(), 0);
  if (p == MAP_FAILED)
    fail("mmap");
  s.data_ = static_cast<double*>(p);
  return s;
}

void SharedImages::store(int k, const Image& image, const FrameCrop& crop) {
  // A crop counts from 1, so row 11 gives r0 = 10.
  const int r0 = crop.enabled ? crop.row - 1 : 0, c0 = crop.enabled ? crop.col - 1 : 0;
  if (!writable_ || k < 0 || k > 1 || r0 < 0 || c0 < 0 || r0 + rows_ > image.rows ||
      c0 + cols_ > image.cols)
    throw std::logic_error("SharedImages::store: no " + std::to_string(rows_) + " x " +
                           std::to_string(cols_) + " region there");
  // Image 1 starts right behind image 0. Within an image of 100 rows, row 2 of column 3 lands at 3
  // * 100 + 2 = 302.
  double* out = data_ + static_cast<std::size_t>(k) * imageSize();
  // Row-major to column-major in blocks, so that both sides stay in the cache.
  constexpr int kBlock = 64;
  for (int cb = 0; cb < cols_; cb += kBlock)
    for (int rb = 0; rb < rows_; rb += kBlock)
      for (int c = cb; c < std::min(cb + kBlock, cols_); ++c)
        for (int r = rb; r < std::min(rb + kBlock, rows_); ++r)
          out[static_cast<std::size_t>(c) * rows_ + r] = image.at(r0 + r, c0 + c);
}

void SharedImages::seal() {
  // A second call, or one on an attached file, does nothing.
  if (!writable_)
    return;
  // A write seal needs every writable mapping gone first.
  unmap();
  writable_ = false;
  if (::fcntl(fd_.get(), F_ADD_SEALS, kSeals) != 0)
    fail("cannot seal the shared file");
  // The new mapping may lie at another address, so a view taken before seal() must not be used
  // after it.
  void* p = ::mmap(nullptr, 2 * imageSize() * sizeof(double), PROT_READ, MAP_SHARED, fd_.get(), 0);
  if (p == MAP_FAILED)
    fail("mmap");
  data_ = static_cast<double*>(p);
}

StridedImage SharedImages::view(int k) const {
  return {std::span<const double>(data_ + static_cast<std::size_t>(k) * imageSize(), imageSize()),
          rows_, cols_, 0};
}

// Turns the columns back into rows in a copy that does not depend on the mapping.
Image SharedImages::image(int k) const {
  const StridedImage v = view(k);
  Image im;
  im.rows = rows_;
  im.cols = cols_;
  im.pixels.resize(imageSize());
  for (int c = 0; c < cols_; ++c)
    for (int r = 0; r < rows_; ++r)
      im.pixels[static_cast<std::size_t>(r) * cols_ + c] =
          v.pixels[static_cast<std::size_t>(c) * rows_ + r];
  return im;
}

} // namespace tavlo
