/*
 * Turns an image argument, a path or something numpy can convert, into pixels for the analysis,
 * and images back into numpy arrays. An argument is checked on construction, read if it is a file,
 * then optionally cropped. The pixels sit in array_ (column-major) until a file is read or a crop
 * is made, and in image_ (row-major) from then on. The accessors prefer image_ when it is set.
 */
#include "images.hpp"

#include <memory>

#include "errors.hpp"
#include "libtavlo/analyzer.hpp"

namespace tavlo::python {
namespace {

std::string typeName(py::handle obj) {
  return py::str(py::type::handle_of(obj).attr("__name__"));
}

std::string shapeText(const py::array& a) {
  std::string s;
  for (py::ssize_t d = 0; d < a.ndim(); ++d)
    s += (d ? " x " : "") + std::to_string(a.shape(d));
  return s;
}

// numpy's own conversion: one pass into float64 column-major, none when the array is that
// already.
py::array columnMajorDoubles(py::handle obj, const std::string& name) {
  py::module_ np = py::module_::import("numpy");
  py::array a = np.attr("asarray")(obj);
  const char kind = a.dtype().kind();
  // Checked before the conversion below, which would also accept booleans.
  if (kind != 'i' && kind != 'u' && kind != 'f') {
    const std::string got = kind == 'O' && !py::isinstance<py::array>(obj)
                                ? typeName(obj)
                                : "an array of " + std::string(py::str(a.dtype()));
    throwTypeError(name +
                   ": expected a 2-D array of real numbers or the path of an image file; "
                   "got " +
                   got);
  }
  // A 0-D array has no extents to show, so its message leaves out the parentheses.
  if (a.ndim() != 2)
    throwValueError(name + ": an image must be a 2-D array; this one is " +
                    std::to_string(a.ndim()) + "-D" + (a.ndim() ? " (" + shapeText(a) + ")" : ""));
  py::list requirements;
  requirements.append("F");
  requirements.append("A");
  return np.attr("require")(a, "float64", requirements);
}

} // namespace

bool isPath(py::handle obj) {
  // Looked up on the type, as os.fspath does, so an attribute set on an instance does not count.
  return py::isinstance<py::str>(obj) || py::isinstance<py::bytes>(obj) ||
         py::hasattr(py::type::handle_of(obj), "__fspath__");
}

std::string pathText(py::handle obj) {
  return py::str(py::module_::import("os").attr("fsdecode")(obj));
}

ImageInput::ImageInput(py::handle obj, std::string name) : name_(std::move(name)) {
  if (isPath(obj)) {
    path_ = label_ = pathText(obj);
    // fromFile() takes an empty path_ to mean an array, so an empty path must not get through.
    if (path_.empty())
      throwValueError(name_ + ": the path is empty");
    requireFile(path_);
    return;
  }
  label_ = "<array>";
  array_ = columnMajorDoubles(obj, name_);
}

void ImageInput::read(const ReadOptions& options) {
  // Notes are only collected here, since raising Python warnings needs the GIL.
  if (fromFile())
    image_ = readImage(
        path_, [this](const std::string& n) { notes_.push_back(n); }, options);
}

void ImageInput::crop(const FrameCrop& crop) {
  if (!crop.enabled)
    return;
  if (!image_) {
    image_ = imageFromArray(array_);
    array_ = py::array();
  }
  // An array is named by its argument, as the label "<array>" would not tell two of them apart.
  image_ = cropImage(*image_, crop, fromFile() ? label_ : name_);
}

// For a path, valid only after read(): until then array_ is an empty placeholder.
std::size_t ImageInput::rows() const {
  return image_ ? static_cast<std::size_t>(image_->rows)
                : static_cast<std::size_t>(array_.shape(0));
}

std::size_t ImageInput::cols() const {
  return image_ ? static_cast<std::size_t>(image_->cols)
                : static_cast<std::size_t>(array_.shape(1));
}

vy::Value ImageInput::value() const {
  if (image_)
    return imageValue(*image_);
  // No copy is made, so this object must outlive the value.
  return vy::Value::aliasDoubles(static_cast<const double*>(array_.data()), rows(), cols());
}

py::object ImageInput::keep() {
  // Moves the pixels out, so value() and image() must not be called afterwards; the extents and
  // damage text stay readable.
  if (image_)
    return imageArray(std::move(*image_));
  return array_;
}

py::array imageArray(Image&& image) {
  auto pixels = std::make_unique<std::vector<double>>(std::move(image.pixels));
  const std::vector<py::ssize_t> shape{image.rows, image.cols};
  double* data = pixels->data();
  // The capsule owns the pixels from here on and frees them with the array.
  py::capsule owner(pixels.release(), [](void* p) {
    std::unique_ptr<std::vector<double>>(static_cast<std::vector<double>*>(p));
  });
  return py::array_t<double>(shape, data, owner);
}

Image imageFromArray(const py::array& array) {
  py::array_t<double, py::array::forcecast> a =
      py::array_t<double, py::array::forcecast>::ensure(array);
  auto view = a.unchecked<2>();
  Image im;
  im.rows = static_cast<int>(view.shape(0));
  im.cols = static_cast<int>(view.shape(1));
  // Widened before multiplying, so a large image does not overflow int.
  im.pixels.resize(static_cast<std::size_t>(im.rows) * im.cols);
  // Indexing through the view follows the array's strides, so any memory order comes out
  // row-major: with 3 columns, row 1, column 2 lands at 1 * 3 + 2 = 5.
  for (int r = 0; r < im.rows; ++r)
    for (int c = 0; c < im.cols; ++c)
      im.pixels[static_cast<std::size_t>(r) * im.cols + c] = view(r, c);
  return im;
}

} // namespace tavlo::python
