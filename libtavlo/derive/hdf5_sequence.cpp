/*
 * Creates an HDF5 file with its fixed grid and one growing dataset per layer, then lengthens each
 * dataset by one entry per appended frame. The constructor keeps the open identifiers in a State
 * that append, frames and close share; once it is gone, after close or a move, append throws and
 * frames gives 0. A negative library result passed through checked becomes an exception carrying
 * the library's own text, while Handle releases identifiers when a scope ends, by return or by
 * exception. Datasets are released before the file, which both State's member order and close see
 * to.
 */
#include "libtavlo/derive/hdf5_sequence.hpp"

#include <cmath>
#include <cstring>
#include <hdf5.h>
#include <stdexcept>
#include <vector>

namespace tavlo {
namespace {

// The library prints its error stack to stderr unless told not to; a writer reports errors by
// exception instead, and leaves the setting as it found it.
class QuietErrors {
public:
  // The current handler is read before it is cleared; in the other order the null just set would
  // be saved and restored. Only the printing stops: errors still collect on the stack, where
  // libraryMessage finds them.
  QuietErrors() {
    H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  }
  ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }
  // A copy would restore the handler a second time, perhaps after someone else had set another.
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

private:
  H5E_auto2_t func_ = nullptr;
  void* data_ = nullptr;
};

// The innermost message of the library's current error stack.
std::string libraryMessage() {
  std::string message;
  H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_DOWNWARD,
      [](unsigned n, const H5E_error2_t* e, void* out) -> herr_t {
        // Only the entry numbered 0 is kept, copied because the text belongs to the library. With
        // no entry or no description the result stays empty, and fail then leaves out the
        // parentheses.
        if (n == 0 && e->desc != nullptr) {
          *static_cast<std::string*>(out) = e->desc;
        }
        return 0;
      },
      &message);
  return message;
}

// An identifier of the library and the function that releases it.
class Handle {
public:
  Handle() = default;
  Handle(hid_t id, herr_t (*release)(hid_t)) : id_(id), release_(release) {}
  ~Handle() { reset(); }
  // The source is left invalid so that exactly one Handle releases the identifier.
  Handle(Handle&& o) noexcept : id_(o.id_), release_(o.release_) { o.id_ = H5I_INVALID_HID; }
  Handle& operator=(Handle&& o) noexcept {
    // Without this test, assigning a Handle to itself would release the identifier and then keep
    // the dead number.
    if (this != &o) {
      reset();
      id_ = o.id_;
      release_ = o.release_;
      o.id_ = H5I_INVALID_HID;
    }
    return *this;
  }
  // Lends the identifier: the Handle still owns it, so callers must not release it or use it after
  // the Handle is gone.
  hid_t get() const { return id_; }
  // Releases now; false when the library reports a failure.
  bool reset() {
    bool ok = true;
    // Default-made, moved-from and already reset Handles hold a negative id and count as success,
    // so reset may be called repeatedly.
    if (id_ >= 0 && release_ != nullptr) {
      ok = release_(id_) >= 0;
    }
    // Cleared even when the release failed, so the destructor does not try the same identifier
    // again.
    id_ = H5I_INVALID_HID;
    return ok;
  }

private:
  hid_t id_ = H5I_INVALID_HID;
  herr_t (*release_)(hid_t) = nullptr;
};

// The message is read before the throw, because unwinding releases Handles and those library calls
// can replace what is on the error stack.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
  const std::string detail = libraryMessage();
  throw std::runtime_error("HDF5 file '" + path + "': cannot " + what +
                           (detail.empty() ? "" : " (" + detail + ")"));
}

// An identifier, or a status (herr_t) widened to one: negative on failure.
hid_t checked(hid_t result, const std::string& what, const std::string& path) {
  if (result < 0) {
    fail(what, path);
  }
  return result;
}

// H5T_C_S1 is a predefined type shared by the whole library, so a copy is changed. With
// H5T_VARIABLE an element in memory is a char pointer rather than the characters, which is why
// callers pass the address of a pointer.
Handle stringType(const std::string& path) {
  Handle t(checked(H5Tcopy(H5T_C_S1), "make a string type", path), H5Tclose);
  checked(H5Tset_size(t.get(), H5T_VARIABLE), "make a string type", path);
  checked(H5Tset_cset(t.get(), H5T_CSET_UTF8), "make a string type", path);
  return t;
}

void writeStringAttribute(hid_t object, const std::string& name, const std::string& value,
                          const std::string& path) {
  Handle type = stringType(path);
  Handle space(checked(H5Screate(H5S_SCALAR), "make a dataspace", path), H5Sclose);
  Handle attr(
      checked(H5Acreate2(object, name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
              "create attribute", path),
      H5Aclose);
  const char* text = value.c_str();
  checked(H5Awrite(attr.get(), type.get(), &text), "write attribute " + name, path);
}

// A dataset of `rank` dimensions whose first may grow without limit, one chunk per entry of it.
Handle growingDataset(hid_t file, const std::string& name, hid_t fileType,
                      const std::vector<hsize_t>& entry, const std::string& path) {
  std::vector<hsize_t> dims{0};
  std::vector<hsize_t> maxDims{H5S_UNLIMITED};
  std::vector<hsize_t> chunk{1};
  // For an entry of 48 x 64 this gives dims {0, 48, 64}, maximum {unlimited, 48, 64} and chunk {1,
  // 48, 64}. An empty entry leaves a one-dimensional dataset.
  for (hsize_t d : entry) {
    dims.push_back(d);
    maxDims.push_back(d);
    chunk.push_back(d);
  }
  if (entry.empty()) {
    chunk[0] = 256; // one-dimensional per-frame records: many entries to a chunk
  }
  const int rank = static_cast<int>(dims.size());
  Handle space(
      checked(H5Screate_simple(rank, dims.data(), maxDims.data()), "make a dataspace", path),
      H5Sclose);
  // Chunking is required here: HDF5 can extend only chunked datasets, and its filters work on
  // chunks.
  Handle plist(checked(H5Pcreate(H5P_DATASET_CREATE), "make a property list", path), H5Pclose);
  checked(H5Pset_chunk(plist.get(), rank, chunk.data()), "set the chunk size", path);
  // Compression is used only where the library has the deflate filter, so creation also works
  // without it. Filters run in the order they are added: shuffle first groups bytes of equal
  // significance, which deflate then packs better.
  if (!entry.empty() && H5Zfilter_avail(H5Z_FILTER_DEFLATE) > 0) {
    checked(H5Pset_shuffle(plist.get()), "set the shuffle filter", path);
    checked(H5Pset_deflate(plist.get(), 4), "set compression", path);
  }
  return Handle(checked(H5Dcreate2(file, name.c_str(), fileType, space.get(), H5P_DEFAULT,
                                   plist.get(), H5P_DEFAULT),
                        "create dataset", path),
                H5Dclose);
}

// Grows the dataset to at + 1 entries along its first axis and writes entry `at` from data.
void appendEntry(hid_t dataset, hsize_t at, hid_t memType, const void* data,
                 const std::string& name, const std::string& path) {
  Handle space(checked(H5Dget_space(dataset), "read a dataspace", path), H5Sclose);
  const int rank = H5Sget_simple_extent_ndims(space.get());
  std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
  H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
  // With at = 3 and frames of 48 x 64 the extent becomes {4, 48, 64}, and the block written starts
  // at {3, 0, 0} with count {1, 48, 64}. Writing the same index again leaves the extent alone and
  // overwrites the entry.
  dims[0] = at + 1;
  checked(H5Dset_extent(dataset, dims.data()), "extend " + name, path);
  // The dataspace fetched earlier still describes the old extent, so the new entry would lie
  // outside it; it has to be read again after the extension.
  space = Handle(checked(H5Dget_space(dataset), "read a dataspace", path), H5Sclose);
  std::vector<hsize_t> start(dims.size(), 0);
  std::vector<hsize_t> count = dims;
  start[0] = at;
  count[0] = 1;
  checked(H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(),
                              nullptr),
          "select a frame of " + name, path);
  // The data in memory is a single entry, so its dataspace has the shape of count and must hold as
  // many elements as the selection in the file.
  Handle mem(checked(H5Screate_simple(rank, count.data(), nullptr), "make a dataspace", path),
             H5Sclose);
  checked(H5Dwrite(dataset, memType, mem.get(), space.get(), H5P_DEFAULT, data), "write " + name,
          path);
}

// Compares bytes, not numbers: a NaN coordinate matches the same NaN, while 0.0 and -0.0 differ.
// The empty case is handled apart because data() may then be null, which memcmp does not allow.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Position matters, not just the set of names, because append pairs layer k of a frame with
// dataset k.
template <class T>
bool sameNames(const std::vector<GridLayer<T>>& a, const std::vector<GridLayer<T>>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].name != b[k].name || a[k].unit != b[k].unit) {
      return false;
    }
  }
  return true;
}

} // namespace

struct Hdf5Sequence::State {
  std::string path;
  GridLayers layout; // the grid and the layer names; values dropped after x and y are written
  // Declared before the dataset handles because members are destroyed in reverse order: the
  // datasets go first and the file last.
  Handle file;
  std::vector<Handle> reals, bytes, ints;
  Handle time, names;
  std::size_t frames = 0;
};

Hdf5Sequence::Hdf5Sequence(const std::string& path, const GridLayers& layout,
                           std::string_view timeUnit)
    : state_(std::make_unique<State>()) {
  // Both checks come before H5Fcreate, which truncates: a refused layout leaves a file already at
  // that path as it was.
  layout.check();
  if (layout.rows == 0 || layout.cols == 0) {
    throw std::invalid_argument("an HDF5 sequence needs a grid of at least one point");
  }
  const QuietErrors quiet;
  State& s = *state_;
  s.path = path;
  s.file = Handle(checked(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT),
                          "create the file", path),
                  H5Fclose);
  const hid_t f = s.file.get();
  for (const auto& [key, value] : layout.metadata) {
    writeStringAttribute(f, key, value, path);
  }
  writeStringAttribute(f, "layout",
                       "every field is frames x rows x columns; x and y are rows x columns", path);

  const hsize_t grid[2] = {layout.rows, layout.cols};
  for (const RealLayer* c : {&layout.x, &layout.y}) {
    Handle space(checked(H5Screate_simple(2, grid, nullptr), "make a dataspace", path), H5Sclose);
    Handle ds(checked(H5Dcreate2(f, c->name.c_str(), H5T_IEEE_F64LE, space.get(), H5P_DEFAULT,
                                 H5P_DEFAULT, H5P_DEFAULT),
                      "create dataset", path),
              H5Dclose);
    // H5S_ALL writes the whole dataset from the vector; check() has made sure that it holds rows x
    // cols values.
    checked(H5Dwrite(ds.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, c->values.data()),
            "write " + c->name, path);
    writeStringAttribute(ds.get(), "units", c->unit, path);
  }
  const std::vector<hsize_t> entry{layout.rows, layout.cols};
  auto make = [&](auto& layers, std::vector<Handle>& out, hid_t type) {
    for (const auto& l : layers) {
      // Handles are pushed in layer order, so index k in reals, bytes or ints is layer k of the
      // layout, which append relies on.
      out.push_back(growingDataset(f, l.name, type, entry, path));
      if (!l.unit.empty()) {
        writeStringAttribute(out.back().get(), "units", l.unit, path);
      }
    }
  };
  make(layout.reals, s.reals, H5T_IEEE_F64LE);
  make(layout.bytes, s.bytes, H5T_STD_U8LE);
  make(layout.ints, s.ints, H5T_STD_I32LE);
  // The names time and frame_names are taken by these two datasets; a layer with either name makes
  // the creation here fail, since a name can exist only once in the file.
  s.time = growingDataset(f, "time", H5T_IEEE_F64LE, {}, path);
  writeStringAttribute(s.time.get(), "units", std::string(timeUnit), path);
  Handle str = stringType(path);
  s.names = growingDataset(f, "frame_names", str.get(), {}, path);

  // x and y keep their values because append compares those of each frame with them. The other
  // layers keep only name and unit, so the sequence does not hold a frame's data in memory.
  s.layout.rows = layout.rows;
  s.layout.cols = layout.cols;
  s.layout.x = layout.x;
  s.layout.y = layout.y;
  auto names = [](const auto& layers) {
    std::decay_t<decltype(layers)> out;
    for (const auto& l : layers) {
      out.push_back({l.name, l.unit, {}});
    }
    return out;
  };
  s.layout.reals = names(layout.reals);
  s.layout.bytes = names(layout.bytes);
  s.layout.ints = names(layout.ints);
  checked(H5Fflush(f, H5F_SCOPE_LOCAL), "flush", path);
}

// The state is null after close or a move, and then nothing is left to release. Otherwise printing
// is turned off while the handles close, and their results are dropped because a destructor should
// not throw.
Hdf5Sequence::~Hdf5Sequence() {
  if (state_) {
    const QuietErrors quiet;
    state_.reset();
  }
}

// Defaulted here, where State is complete, as unique_ptr needs that to delete it. Assigning over
// an open sequence closes its file.
Hdf5Sequence::Hdf5Sequence(Hdf5Sequence&&) noexcept = default;
Hdf5Sequence& Hdf5Sequence::operator=(Hdf5Sequence&&) noexcept = default;

void Hdf5Sequence::append(std::string_view frameName, double time, const GridLayers& frame) {
  if (!state_ || state_->file.get() < 0) {
    throw std::logic_error("append to an HDF5 sequence that is closed");
  }
  State& s = *state_;
  // All checks precede the first write, so a refused frame leaves the file untouched. This one
  // also guarantees that the layers have rows x cols values, which appendEntry cannot see from a
  // bare pointer.
  frame.check();
  if (frame.rows != s.layout.rows || frame.cols != s.layout.cols ||
      !sameValues(frame.x.values, s.layout.x.values) ||
      !sameValues(frame.y.values, s.layout.y.values)) {
    throw std::invalid_argument("frame '" + std::string(frameName) +
                                "' lies on another grid than the sequence in '" + s.path + "'");
  }
  if (!sameNames(frame.reals, s.layout.reals) || !sameNames(frame.bytes, s.layout.bytes) ||
      !sameNames(frame.ints, s.layout.ints)) {
    throw std::invalid_argument("frame '" + std::string(frameName) +
                                "' has other layers than the sequence in '" + s.path + "'");
  }
  const QuietErrors quiet;
  const hsize_t at = s.frames;
  for (std::size_t k = 0; k < frame.reals.size(); ++k) {
    appendEntry(s.reals[k].get(), at, H5T_NATIVE_DOUBLE, frame.reals[k].values.data(),
                frame.reals[k].name, s.path);
  }
  for (std::size_t k = 0; k < frame.bytes.size(); ++k) {
    appendEntry(s.bytes[k].get(), at, H5T_NATIVE_UINT8, frame.bytes[k].values.data(),
                frame.bytes[k].name, s.path);
  }
  for (std::size_t k = 0; k < frame.ints.size(); ++k) {
    appendEntry(s.ints[k].get(), at, H5T_NATIVE_INT32, frame.ints[k].values.data(),
                frame.ints[k].name, s.path);
  }
  appendEntry(s.time.get(), at, H5T_NATIVE_DOUBLE, &time, "time", s.path);
  // A string_view need not end in a zero byte, which the library needs to find the end of the
  // text, so the name is copied. The copy must outlive the write below.
  const std::string name(frameName);
  const char* text = name.c_str();
  Handle str = stringType(s.path);
  appendEntry(s.names.get(), at, str.get(), &text, "frame_names", s.path);
  // Counted only once every dataset has its entry: if a write throws halfway, the next append uses
  // the same index again and the datasets stay aligned.
  ++s.frames;
  checked(H5Fflush(s.file.get(), H5F_SCOPE_LOCAL), "flush", s.path);
}

std::size_t Hdf5Sequence::frames() const {
  return state_ ? state_->frames : 0;
}

void Hdf5Sequence::close() {
  if (!state_) {
    return;
  }
  const QuietErrors quiet;
  State& s = *state_;
  bool ok = true;
  for (std::vector<Handle>* group : {&s.reals, &s.bytes, &s.ints}) {
    for (Handle& h : *group) {
      // reset stands on the left of && so that it runs even after an earlier failure; the other
      // way round the remaining handles would be skipped.
      ok = h.reset() && ok;
    }
  }
  ok = s.time.reset() && ok;
  ok = s.names.reset() && ok;
  // Copied because s refers into the state destroyed two lines on, and fail needs the path
  // afterwards. The sequence counts as closed even when fail throws, so a second call returns at
  // once.
  const std::string path = s.path;
  ok = s.file.reset() && ok;
  state_.reset();
  if (!ok) {
    fail("close the file", path);
  }
}

} // namespace tavlo
