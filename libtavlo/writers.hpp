// The field formats: each renders the whole field, every layer included, as the bytes of a file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libtavlo/field.hpp"
#include "libtavlo/frame.hpp"
#include "libtavlo/parameters.hpp"

namespace tavlo {

// What a written field records about its run besides the numbers.
struct RunInfo {
  Parameters parameters;
  std::string image1, image2;
  // The size of the first image as read (0 x 0: not known), and the region analysed when a
  // crop was asked for; window positions are in the coordinates of the image as read.
  int imageRows = 0, imageCols = 0;
  FrameCrop crop;
  std::vector<std::pair<std::string, double>> timing; // name, seconds
  std::string title; // a plot's title when it is not "image1 → image2"
  // Written with the parameters after the analysis's own: passes done, their tolerance.
  std::vector<std::pair<std::string, double>> passParameters;
  // Inputs read although damaged (--allow-damaged): "im1" or "im2", what the decoder reported.
  std::vector<std::pair<std::string, std::string>> damaged;
};

// x,y then one column per layer (u,v, ...): one row per window, the window row index inner.
std::string renderCsv(const Field& field);
// xi, yi, then one Nx x Ny matrix per layer under its key (iu, iv, ...), then the parameters
// (with the image size and the crop), the image paths, the damage of images read although
// damaged (only when there was any) and the timing; a window without a value is null.
std::string renderJson(const Field& field, const RunInfo& info);
// float64 planes x, y, then one per layer, each Nx x Ny: shape (2 + layers) x Nx x Ny.
std::string renderNpy(const Field& field);
// Legacy VTK structured points: the displacement as a vector, its magnitude, and every further
// layer as a scalar.
std::string renderVtk(const Field& field);

} // namespace tavlo
