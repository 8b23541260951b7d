// The two images of a pair in one sealed shared-memory file, column-major as the analysis takes
// them. The process that reads the images writes them once; every process that analyses a tile
// of the pair maps the same pages read-only (the file travels as a descriptor), so a pair's
// pixels exist once in memory however many workers share it. The file has no name: it is gone
// when the last descriptor and mapping are.
#pragma once

#include <cstddef>

#include "libtavlo/frame.hpp"
#include "libtavlo/image.hpp"
#include "libtavlo/tiling/tiling.hpp"
#include "libtavlo/unique_fd.hpp"

namespace tavlo {

class SharedImages {
public:
  SharedImages() = default;
  SharedImages(SharedImages&& o) noexcept;
  SharedImages& operator=(SharedImages&& o) noexcept;
  SharedImages(const SharedImages&) = delete;
  SharedImages& operator=(const SharedImages&) = delete;
  ~SharedImages();

  // A writable file for two rows x cols images. Throws IoError when it cannot be made.
  static SharedImages create(int rows, int cols);
  // Maps a sealed file received from another process read-only. Throws IoError when it is not
  // sealed against writing or does not hold two rows x cols images.
  static SharedImages attach(UniqueFd fd, int rows, int cols);

  // Stores image k (0 or 1), or the crop's region of it, column-major; the region must be rows
  // x cols. Only before seal().
  void store(int k, const Image& image, const FrameCrop& crop);
  // Forbids any further change (also by whoever receives the descriptor) and maps the file
  // read-only.
  void seal();

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int fd() const { return fd_.get(); }
  // Image k (0 or 1); valid while this object lives.
  StridedImage view(int k) const;
  // Image k row-major, as the plot takes it.
  Image image(int k) const;

private:
  std::size_t imageSize() const { return static_cast<std::size_t>(rows_) * cols_; }
  void unmap();

  UniqueFd fd_;
  int rows_ = 0, cols_ = 0;
  double* data_ = nullptr;
  bool writable_ = false;
};

} // namespace tavlo
