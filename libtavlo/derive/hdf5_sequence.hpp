// One HDF5 file for a whole sequence of frames on one grid, written a frame at a time so that
// a run of any length streams to disk and a run that stops early leaves a readable file of the
// frames written so far.
//
// Layout:
//   /x, /y                 rows x cols doubles, attribute "units"
//   /<layer>               frames x rows x cols for every layer (float64, uint8 or int32),
//                          chunked one frame per chunk and extendible along the first axis;
//                          attribute "units" where the layer has one
//   /time                  frames doubles, attribute "units"
//   /frame_names           frames UTF-8 strings
//   file attributes        the layout's metadata (units, convention, parameters), and "layout"
//
// HDF5 is not thread-safe here: one writer is used from one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "libtavlo/derive/layers.hpp"

namespace tavlo {

class Hdf5Sequence {
public:
  // Creates `path` (replacing a file there) for frames laid out like `layout`: its grid and its
  // x and y (written now, once), its layers' names, types and units, and its metadata. timeUnit
  // names the unit of the times given to append ("s", or "frame" for frame numbers).
  // Throws std::invalid_argument for an empty grid or a layout that fails check(), and
  // std::runtime_error when the file cannot be created.
  Hdf5Sequence(const std::string& path, const GridLayers& layout, std::string_view timeUnit);
  ~Hdf5Sequence();
  Hdf5Sequence(Hdf5Sequence&&) noexcept;
  Hdf5Sequence& operator=(Hdf5Sequence&&) noexcept;

  // Appends one frame and flushes the file. The frame must have the layout's grid (the same x
  // and y) and the same layers in the same order; std::invalid_argument otherwise, and
  // std::runtime_error when writing fails.
  void append(std::string_view frameName, double time, const GridLayers& frame);
  std::size_t frames() const;
  // Closes the file, reporting a failure that the destructor could only swallow.
  void close();

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace tavlo
