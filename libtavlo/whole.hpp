// Whole images of any size through the analysis: a pair read once into shared memory, its
// covering by analysis frames, the analysis of every tile (in this process or in worker
// processes) and the field of the whole image in the coordinates of the image as read.
//
// A frame-sized image (480 x 640) is analysed in one call, as it is. Any other size goes through
// the tiling (libtavlo/tiling), which gives every window the bits a whole-image analysis would
// give it; the few windows no frame can give their whole-image search region (in images narrower
// than a window's search region) are NaN and flagged in the field's "not_computed" layer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/field.hpp"
#include "libtavlo/frame.hpp"
#include "libtavlo/parameters.hpp"
#include "libtavlo/pass_run.hpp"
#include "libtavlo/pool.hpp"
#include "libtavlo/shared_images.hpp"
#include "libtavlo/tiling/tiling.hpp"

namespace tavlo {

// Both images read, cut to the same region, in shared memory.
struct LoadedPair {
  SharedImages images;
  FrameCrop region;                 // the region analysed: the crop, or all of the first image
  bool cropped = false;             // the user asked for the crop
  int imageRows = 0, imageCols = 0; // the first image as read
  double readSeconds = 0;
  Damage damaged; // of images read although damaged (ReadOptions::allowDamaged)
};

// Reads the first image, stores its region, then the second. Throws IoError for an image that
// cannot be read or a crop that does not fit an image, and UsageError when the two images (after
// the crop) differ in size, naming both sizes. Only one image is held outside the shared memory
// at any time. A page from 0 reads that page of a multi-page file or video, -1 the file's image.
// `read` bounds what the readers take on (see readImage).
LoadedPair loadPair(const std::filesystem::path& first, const std::filesystem::path& second,
                    const FrameCrop& crop, const NoteSink& note, const ReadOptions& read = {},
                    int firstPage = -1, int secondPage = -1);

// How a rows x cols pair is analysed: a frame-sized image in one call (the analysis itself then
// judges the settings, as for any frame), any other size by the tiles of `tiles`.
struct PairPlan {
  bool direct = false;
  TilePlan tiles;
  std::size_t count() const { return direct ? 1 : tiles.tiles.size(); }
};

// Throws UsageError when the pair cannot be tiled with these settings (an image too small for
// one window, settings that leave no window); the message names the settings and the size.
PairPlan planPair(int rows, int cols, const Parameters& p);

// The field of the tiles in the coordinates of the image as read: the region's offset added to
// the centres, and the not_computed layer when some window is not computed.
Field wholeField(TiledField tiled, const FrameCrop& region);

// A field of the region analysed (all its layers) with its window centres moved into the
// coordinates of the image as read.
Field inImageCoordinates(const Field& f, const FrameCrop& region);

// What a worker keeps between the tiles it analyses: its own extension, loaded on first use,
// and two frame buffers.
class TileWorker {
public:
  explicit TileWorker(std::filesystem::path extension) : extension_(std::move(extension)) {}
  // One that uses the caller's extension, which `access` loads when first asked.
  explicit TileWorker(std::function<Analyzer&()> access) : access_(std::move(access)) {}
  Analyzer& analyzer();
  bool loaded() const { return analyzer_ != nullptr; }
  TileField analyze(const SharedImages& images, const Tile& tile, const Parameters& p);

private:
  std::filesystem::path extension_;
  std::function<Analyzer&()> access_;
  std::unique_ptr<Analyzer> analyzer_;
  std::vector<double> frame1_, frame2_;
};

// A tile task for a worker process, and the worker's side of it: the images arrive as the
// task's descriptor; the reply holds the tile's field, or the error report.
std::string encodeTileTask(int rows, int cols, const Tile& tile, const Parameters& p);
TaskReply runTileTask(WorkerTask& task, TileWorker& worker);
TileField decodeTileField(std::string_view bytes);

// A whole field between processes.
std::string encodeTiledField(const TiledField& f);
TiledField decodeTiledField(std::string_view bytes);

// A failure of a worker's task as the reply carries it, and back: the same error kind, message
// and detail, so that it reads as if it had happened here.
TaskReply failureReply(const std::exception& e);
[[noreturn]] void rethrowFailure(const TaskReply& reply);

// How analyzePair runs the tiles.
struct WholeRun {
  explicit WholeRun(std::filesystem::path extension) : worker(std::move(extension)) {}
  explicit WholeRun(std::function<Analyzer&()> access) : worker(std::move(access)) {}

  // Worker processes for the tiles (capped by the tile count); 1: all in this process.
  int jobs = 1;
  // In the parent, after each tile; total is the tile count.
  std::function<void(std::size_t done, std::size_t total)> onTile;
  // Called when workers could not be started and the tiles left run in this process instead.
  std::function<void(const std::string& why)> onFallback;
  PoolHooks hooks;
  // This process's extension and frames, and each worker's copy of them.
  TileWorker worker;
  std::size_t workersUsed = 0;
};

// The field of the pair. Throws AnalysisError (or the error a worker met), Interrupted after a
// stop signal (no worker left running), UsageError from planPair.
Field analyzePair(const LoadedPair& pair, const Parameters& p, WholeRun& run);

// The multi-pass field of images that are the `region` of the images read, with its window
// centres in the coordinates of the images read, and the record of the passes for the outputs
// ("passes" done, "pass_tolerance").
struct RegionPassResult {
  Field field;
  std::vector<std::pair<std::string, double>> record;
};
RegionPassResult analyzeRegionWithPasses(Analyzer& analyzer, const Image& im1, const Image& im2,
                                         const FrameCrop& region, const Parameters& p,
                                         const PassRun& run);

} // namespace tavlo
