// Regions of images: the part of an image an analysis takes, read from files and cut from larger
// images.
#pragma once

#include <filesystem>
#include <string>

#include "libtavlo/frame_size.hpp"
#include "libtavlo/image.hpp"

namespace tavlo {

// The region to analyse: its top-left pixel, 1-based, and its extent (480 x 640 unless given).
// Not enabled: the whole image.
struct FrameCrop {
  bool enabled = false;
  int row = 1, col = 1;
  int rows = kFrameRows, cols = kFrameCols;
};

// Throws IoError when the crop does not fit inside a rows x cols image; `name` names the image.
void checkCrop(const FrameCrop& crop, int rows, int cols, const std::string& name);

// The crop's region of the image (the image itself when the crop is not enabled), with the
// image's damage record. Throws IoError when it does not fit.
Image cropImage(const Image& image, const FrameCrop& crop, const std::string& name);

// Reads one image (see readImage) and crops it when asked: page `page` (0-based) of a
// multi-page file or video, or with -1 the file's first image. Throws IoError.
Image loadFrame(const std::filesystem::path& path, const FrameCrop& crop, const NoteSink& note,
                const ReadOptions& options = {}, int page = -1);

} // namespace tavlo
