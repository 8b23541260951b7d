// Images between Python and the library: numpy arrays of any real dtype, or paths of image
// files, on their way to the analysis; the library's images back as numpy arrays.
#pragma once

#include <optional>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <string>
#include <vector>

#include "libtavlo/frame.hpp"
#include "libtavlo/image.hpp"
#include "vy/value.hpp"

namespace tavlo::python {

namespace py = pybind11;

// Whether the argument names a file: str, bytes or os.PathLike.
bool isPath(py::handle obj);
// The file system path of such an argument.
std::string pathText(py::handle obj);

// An image argument of an analysis, as it is handed to the analysis.
// The pixels of a 2-D float64 array as a row-major image (GIL held).
Image imageFromArray(const py::array& array);

class ImageInput {
public:
  // Checks the argument (GIL held): a path, or something numpy makes a 2-D array of real
  // numbers of. Raises TypeError or ValueError naming the argument.
  ImageInput(py::handle obj, std::string name);

  // Reads the file of a path argument (nothing for an array) within the readers' limits; may
  // run without the GIL. Throws IoError.
  void read(const ReadOptions& options);
  // Cuts the frame out when asked (GIL held). Throws IoError when it does not fit.
  void crop(const FrameCrop& crop);

  const std::string& name() const { return name_; }
  // What a written field records as the image: the path, or "<array>".
  const std::string& label() const { return label_; }
  bool fromFile() const { return !path_.empty(); }
  std::size_t rows() const;
  std::size_t cols() const;
  const std::vector<std::string>& notes() const { return notes_; }
  // What the decoder reported about a damaged file read anyway; empty for an intact one.
  std::string damage() const { return image_ ? image_->damage : std::string(); }

  // The column-major host value the analysis reads: an alias of the float64 array, else a
  // conversion of the image read from the file. After read() and crop().
  vy::Value value() const;
  // The image row-major, a copy (GIL held). After read() and crop().
  Image image() const { return image_ ? *image_ : imageFromArray(array_); }
  // The image as the writers' plots take it (row-major), and the object a field keeps to
  // draw it later: the array, or a numpy array holding the image read.
  py::object keep();

private:
  std::string name_, label_, path_;
  py::array array_; // float64, column-major, aligned
  std::optional<Image> image_;
  std::vector<std::string> notes_;
};

// A numpy float64 array (rows x cols, C order) that takes over the image's pixels.
py::array imageArray(Image&& image);

} // namespace tavlo::python
