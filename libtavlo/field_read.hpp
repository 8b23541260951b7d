// Reading a written field back: the grid and the displacement of a .npy, .csv or .json output
// of this program, exactly as they were (every writer keeps each double's shortest exact text
// or its bits).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "libtavlo/field.hpp"
#include "libtavlo/formats.hpp"

namespace tavlo {

// The grid and u, v of the output, as statsField gives them. `layers` names the output's layers
// in their order (resultLayerNames of the run's options): the derived fields among them come
// along as further layers (a .npy's planes are known by their place only); without it the
// further layers are left. Throws IoError when the file cannot be read, is not an output of
// that format or lacks a layer named, and UsageError for a format that has no reader (vtk and
// the pictures).
Field readFieldOutput(const std::filesystem::path& path, Format format,
                      const std::vector<std::string>& layers = {});

} // namespace tavlo
