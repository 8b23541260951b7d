// Frames: the 480 x 640 images the analysis takes, read from files and cut from larger images.
#pragma once

#include <filesystem>
#include <string>

#include "libtavlo/frame_size.hpp"
#include "libtavlo/image.hpp"

namespace tavlo {

// Where to cut the frame from a larger image: its top-left pixel, 1-based.
struct FrameCrop {
  bool enabled = false;
  int row = 1, col = 1;
};

// The frame-sized region whose top-left pixel is (row, col), both 1-based. Throws IoError when
// the region does not fit inside the image; `name` names the image in the message.
Image cropFrame(const Image& image, int row, int col, const std::string& name);

// Reads one frame (see readImage) and crops it when asked. Throws IoError.
Image loadFrame(const std::filesystem::path& path, const FrameCrop& crop, const NoteSink& note,
                const ReadOptions& options = {});

} // namespace tavlo
