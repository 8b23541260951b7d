// Reading a written field back: the grid and the displacement of a .npy, .csv or .json output
// of this program, exactly as they were (every writer keeps each double's shortest exact text
// or its bits).
#pragma once

#include <filesystem>

#include "libtavlo/field.hpp"
#include "libtavlo/formats.hpp"

namespace tavlo {

// The grid and u, v of the output; further layers are left. Throws IoError when the file
// cannot be read or is not an output of that format, and UsageError for a format that has no
// reader (vtk and the pictures).
Field readFieldOutput(const std::filesystem::path& path, Format format);

} // namespace tavlo
