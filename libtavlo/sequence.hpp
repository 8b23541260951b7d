// Frame sequences: which frames a batch pairs, and the names of each pair's outputs.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libtavlo/image.hpp"

namespace tavlo {

// One frame: the image of a file, or one page of a multi-page file or one frame of a video.
struct FrameRef {
  std::filesystem::path path;
  int page = -1;      // -1: the file's image; else a 0-based page, or a frame of a video
  bool video = false; // `page` numbers a video's frames
  bool operator==(const FrameRef&) const = default;
};

// "a.tif", "run.tif page 2", "clip.avi frame 12" (pages and frames counted from 1).
std::string frameLabel(const FrameRef& f);
// The frame's path, with " (page 2)" or " (frame 12)" for one image of several: what the
// outputs record as the pair's images.
std::string frameName(const FrameRef& f);

struct FramePair {
  FrameRef first, second;
  std::string stem; // names the pair's outputs: stem + ".csv", ...
};

// "a.tif + b.tif"
std::string pairLabel(const FramePair& p);

enum class PairingMode { Sequential, Consecutive, Reference, Pattern };

struct Pairing {
  PairingMode mode = PairingMode::Sequential;
  // Reference: the reference frame as a 1-based position in the sorted frames, or a frame's
  // path or file name; empty for the first frame.
  std::string reference = {};
};

// Natural order: runs of digits compare as numbers (frame2 before frame10), other characters
// without regard to case; names equal that way fall back to plain character order.
bool naturalLess(std::string_view a, std::string_view b);

// A frame list: one path a line; blank lines and lines starting with '#' are skipped;
// relative paths are taken from the list file's directory. Only a regular file is read.
// Throws IoError.
std::vector<std::filesystem::path> readFrameList(const std::filesystem::path& list);
// The list's text, with relative paths taken from `base`.
std::vector<std::filesystem::path> parseFrameList(std::string_view text,
                                                  const std::filesystem::path& base);

// Explicit pairs: two paths a line, separated by spaces or tabs, a path with spaces in double
// quotes; '#' starts a comment (at the start of a line or of a word); relative paths are taken
// from the file's directory; only a regular file is read. Each pair's outputs are named after its
// first frame, or after its second when the file repeats a first frame (one reference against
// many). Throws IoError when the file cannot be read, and UsageError listing every bad line: one
// path or more than two, a frame that does not exist, a frame paired with itself.
std::vector<FramePair> readPairsFile(const std::filesystem::path& file);
// The pairs file's text, with relative paths taken from `base`; `name` names the file in errors.
std::vector<FramePair> parsePairs(std::string_view text, const std::filesystem::path& base,
                                  const std::string& name);

// The pairs of frames already in order, named as below. Warnings (a frame left unpaired) go to
// `warn`. Throws UsageError.
//   sequential   1-2, 2-3, 3-4, ...                           outputs named after the first frame
//   consecutive  1-2, 3-4, ...; an odd last frame is a warning   after the first frame
//   reference   , ... (every frame against frame R)    after the other frame
//   pattern      frames whose names differ only in the token    after the name without the token
//                at the end of the name: "_A"/"_B", "-a"/"-b", ".1"/".2" (the delimiter _ - or
//                . and the token just before the extension), or a letter A/B straight after a
//                digit ("img0001a"); letters in either case. Same directory and extension.
std::vector<FramePair> pairFrames(const std::vector<FrameRef>& frames, const Pairing& pairing,
                                  const NoteSink& warn = {});

// What the command line asked for: frames (from the command line or a list) and how to pair
// them, or an explicit pairs file.
struct SequenceRequest {
  std::vector<std::filesystem::path> frames;
  std::filesystem::path pairsFile;
  std::optional<Pairing> pairing;          // as given; sequential when not
  std::optional<std::array<int, 2>> pages; // 0-based pages of double-frame files; 0 and 1 when not
};

using ImageCounter = std::function<ImageCount(const std::filesystem::path&)>;

// The pairs of a batch, every check made before a frame is analyzed. Frames are taken in natural
// order of their paths. A file of two or more pages (a double-frame TIFF) is one pair, of its
// pages 1 and 2 or of `pages`; a video is the sequence of its frames (outputs "clip_0001", ...).
// Throws UsageError for a missing frame, a frame paired with itself, two pairs writing outputs of
// the same name, double-frame files mixed with single frames, and pages a file lacks; IoError
// when the pairs file cannot be read.
std::vector<FramePair> planSequence(const SequenceRequest& request, const NoteSink& warn,
                                    const ImageCounter& count = countImages);

} // namespace tavlo
