// Image files in the formats cameras write (TIFF, PNG, BMP, JPEG, ...), read by a reader library
// of its own (tavlo-oiio.so) opened on first use: the image library's dependencies take 0.3 s
// to load, which a run on .npy frames need not pay.
#pragma once

#include "libtavlo/file_io.hpp"
#include "libtavlo/image.hpp"

namespace tavlo {

// Reads the open file (its name chooses the format first). Throws IoError when the reader
// library cannot be loaded or the file cannot be read. page: 0-based, or -1 for the first image
// with a note when the file holds more.
Image readWithImageLibrary(const InputFile& file, const NoteSink& note, const ReadOptions& options,
                           int page = -1);
// The pages of a TIFF or the frames of a video in the open file. Throws IoError.
ImageCount countWithImageLibrary(const InputFile& file);

} // namespace tavlo
