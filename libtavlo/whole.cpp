/*
 * Turns two image files into one displacement field. loadPair puts the same region of both into
 * shared memory, and analyzePair asks planPair whether that region goes through the analysis in
 * one call or as tiles, which worker processes or this process then take one by one. A tile
 * travels to a worker as plain bytes and comes back as a grid or as an encoded error, which is
 * thrown again in the parent. Both ways end in wholeField, which shifts the window centres. Each
 * encoder and its decoder must change together, since only the order of their calls defines the
 * layout.
 */
#include "libtavlo/whole.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>

#include "libtavlo/errors.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/wire.hpp"

namespace tavlo {
namespace {

std::string sizeText(int rows, int cols) {
  return std::to_string(rows) + " x " + std::to_string(cols);
}

Parameters tileParameters(const Parameters& p, const GridSettings& s) {
  // Only the window extents and overlaps come from the tile; iu_max, iv_max and i_mode stay as
  // they are in p.
  Parameters t = p;
  t.nx_pixel = s.nx_pixel;
  t.ny_pixel = s.ny_pixel;
  t.overlap_x = s.overlap_x;
  t.overlap_y = s.overlap_y;
  return t;
}

TileField analyzeTile(Analyzer& analyzer, const SharedImages& images, const Tile& tile,
                      const Parameters& p, std::vector<double>& frame1,
                      std::vector<double>& frame2) {
  // A frame is 480 x 640 = 307200 doubles. The caller's buffers keep that size between tiles, so
  // after the first tile resize has nothing to allocate.
  const std::size_t frame = static_cast<std::size_t>(kFrameRows) * kFrameCols;
  frame1.resize(frame);
  frame2.resize(frame);
  extractTile(images.view(0), tile, frame1);
  extractTile(images.view(1), tile, frame2);
  Field f =
      analyzer.analyze(frame1, frame2, kFrameRows, kFrameCols, tileParameters(p, tile.settings));
  TileField t;
  t.xi = f.xi();
  t.yi = f.yi();
  // The values are copied because f ends with this call, while the tile's field goes on to the
  // assembler or into a reply.
  t.iu.assign(f.iu().begin(), f.iu().end());
  t.iv.assign(f.iv().begin(), f.iv().end());
  return t;
}

// The centres and displacements of a tile's field or of a whole field.
template <class F> void writeGrid(wire::Writer& w, const F& f) {
  // This order is the message layout, and readGrid must take the arrays back in the same one. Each
  // array carries its own length, so no grid size is sent.
  for (const std::vector<double>* v : {&f.xi, &f.yi, &f.iu, &f.iv})
    w.array<double>(*v);
}
template <class F> void readGrid(wire::Reader& r, F& f) {
  f.xi = r.array<double>();
  f.yi = r.array<double>();
  f.iu = r.array<double>();
  f.iv = r.array<double>();
}

// Error kinds as a failure reply carries them.
enum class ErrorKind : uint32_t { Io, Usage, Analysis, Other };

} // namespace

LoadedPair loadPair(const std::filesystem::path& first, const std::filesystem::path& second,
                    const FrameCrop& crop, const NoteSink& note, const ReadOptions& options,
                    int firstPage, int secondPage) {
  auto read = [&](const std::filesystem::path& path, int page) {
    return page < 0 ? readImage(path, note, options) : readImagePage(path, page, note, options);
  };
  const auto start = std::chrono::steady_clock::now();
  LoadedPair pair;
  pair.cropped = crop.enabled;
  {
    // The block ends a's life before the second image is read, which is why its size is kept in
    // pair for the comparison further down.
    const Image a = read(first, firstPage);
    checkCrop(crop, a.rows, a.cols, first.string());
    if (a.rows < 1 || a.cols < 1)
      throw IoError("cannot analyse '" + first.string() + "': the image has no pixels");
    pair.imageRows = a.rows;
    pair.imageCols = a.cols;
    // Rows and columns of a region count from 1, so the full image starts at 1, 1 and wholeField
    // later adds an offset of 0.
    pair.region = crop.enabled ? crop : FrameCrop{false, 1, 1, a.rows, a.cols};
    pair.images = SharedImages::create(pair.region.rows, pair.region.cols);
    pair.images.store(0, a, crop);
    if (!a.damage.empty())
      pair.damaged.emplace_back("im1", a.damage);
  }
  {
    const Image b = read(second, secondPage);
    // With a crop the images themselves may differ in size as long as the region fits both: 100 x
    // 100 at 1, 1 suits a 480 x 640 and a 500 x 700 image. Without one the sizes must be equal,
    // because the shared memory was laid out for the first image.
    if (crop.enabled)
      checkCrop(crop, b.rows, b.cols, second.string());
    else if (b.rows != pair.imageRows || b.cols != pair.imageCols)
      throw UsageError("the two images differ in size: '" + first.string() + "' is " +
                           sizeText(pair.imageRows, pair.imageCols) + ", '" + second.string() +
                           "' is " + sizeText(b.rows, b.cols) + " (rows x columns)",
                       {"the analysis compares two images of the same size; --crop "
                        "ROW,COL,HEIGHT,WIDTH takes the same region of both"});
    pair.images.store(1, b, crop);
    if (!b.damage.empty())
      pair.damaged.emplace_back("im2", b.damage);
  }
  pair.images.seal();
  // The time covers reading, checking and copying both images into shared memory, not reading
  // alone.
  pair.readSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return pair;
}

PairPlan planPair(int rows, int cols, const Parameters& p) {
  PairPlan plan;
  // Orientation counts: 480 x 640 goes direct, 640 x 480 is tiled. On the direct path the tile
  // list stays empty and count() gives 1.
  if (rows == kFrameRows && cols == kFrameCols) {
    plan.direct = true;
    return plan;
  }
  try {
    // A std::invalid_argument from the planning becomes a UsageError, so that the report can add
    // the image size and the options that change the outcome.
    plan.tiles = planTiles(rows, cols, {p.nx_pixel, p.ny_pixel, p.overlap_x, p.overlap_y});
  } catch (const std::invalid_argument& e) {
    throw UsageError(std::string("cannot analyse the images: ") + e.what(),
                     {"the images are " + sizeText(rows, cols) + " (rows x columns)",
                      "--window sets the window extents (rows x columns), --overlap their "
                      "overlap"});
  }
  return plan;
}

Field wholeField(TiledField tiled, const FrameCrop& region) {
  // Row 101 of the image is row 1 of a region that starts there, so a centre at 24.5 moves to
  // 124.5. xi runs along the rows and yi along the columns.
  for (double& x : tiled.xi)
    x += region.row - 1;
  for (double& y : tiled.yi)
    y += region.col - 1;
  // One flag of 1 is enough to add the layer; a field with every window computed goes out without
  // it.
  const bool someNotComputed =
      std::find(tiled.notComputed.begin(), tiled.notComputed.end(), 1) != tiled.notComputed.end();
  // The four grids are moved out of tiled here and must not be read afterwards. notComputed is
  // left in place, since the layer below is still built from it.
  Field f(std::move(tiled.xi), std::move(tiled.yi), std::move(tiled.iu), std::move(tiled.iv));
  if (someNotComputed)
    f.addLayer({kNotComputedLayer, kNotComputedLayer,
                "1 where no analysis frame gives the window its whole-image search region, "
                "so that u and v are not computed (NaN)",
                std::vector<double>(tiled.notComputed.begin(), tiled.notComputed.end())});
  return f;
}

Field inImageCoordinates(const Field& f, const FrameCrop& region) {
  std::vector<double> xi = f.xi(), yi = f.yi();
  for (double& x : xi)
    x += region.row - 1;
  for (double& y : yi)
    y += region.col - 1;
  Field out(std::move(xi), std::move(yi), {f.iu().begin(), f.iu().end()},
            {f.iv().begin(), f.iv().end()});
  // Layers 0 and 1 are u and v, which the constructor has already made from iu and iv. Starting at
  // 2 keeps them from being added twice; the others are copied with their order unchanged.
  for (std::size_t k = 2; k < f.layers().size(); ++k)
    out.addLayer(f.layers()[k]);
  return out;
}

Analyzer& TileWorker::analyzer() {
  // An access function takes precedence over the path. analyzer_ then stays null, so loaded()
  // remains false even after the caller's extension is in use.
  if (access_)
    return access_();
  // Otherwise the first call creates the analyzer and later calls return the same one, which lives
  // as long as this worker.
  if (!analyzer_)
    analyzer_ = std::make_unique<Analyzer>(extension_);
  return *analyzer_;
}

TileField TileWorker::analyze(const SharedImages& images, const Tile& tile, const Parameters& p) {
  return analyzeTile(analyzer(), images, tile, p, frame1_, frame2_);
}

// The fields go out bare, without names or tags: the image size, the tile's index and position,
// its four grid settings, then the run's parameters. Their order and widths are the contract with
// runTileTask, so the fixed int32_t and uint64_t types must match the reader's.
std::string encodeTileTask(int rows, int cols, const Tile& tile, const Parameters& p) {
  wire::Writer w;
  w.put<int32_t>(rows).put<int32_t>(cols);
  w.put<uint64_t>(tile.index).put<int32_t>(tile.rowTile).put<int32_t>(tile.colTile);
  w.put<int32_t>(tile.row0).put<int32_t>(tile.col0);
  const GridSettings& s = tile.settings;
  w.put(s.nx_pixel).put(s.ny_pixel).put(s.overlap_x).put(s.overlap_y);
  for (auto& [name, value] : p.named())
    w.put(value);
  return w.take();
}

// The worker's side of encodeTileTask. An exception derived from std::exception does not leave
// this function: a malformed message or a failed analysis becomes a reply that the parent can
// report.
TaskReply runTileTask(WorkerTask& task, TileWorker& worker) {
  try {
    wire::Reader r(task.payload);
    const int rows = r.get<int32_t>(), cols = r.get<int32_t>();
    Tile tile;
    tile.index = r.get<uint64_t>();
    tile.rowTile = r.get<int32_t>();
    tile.colTile = r.get<int32_t>();
    tile.row0 = r.get<int32_t>();
    tile.col0 = r.get<int32_t>();
    GridSettings& s = tile.settings;
    s.nx_pixel = r.get<double>();
    s.ny_pixel = r.get<double>();
    s.overlap_x = r.get<double>();
    s.overlap_y = r.get<double>();
    Parameters p;
    // encodeTileTask writes these values by walking Parameters::named(), so this list must hold
    // the same members in the same order. With a member missing here, workers would analyse with
    // its default instead of the user's value.
    for (double* v :
         {&p.nx_pixel, &p.ny_pixel, &p.overlap_x, &p.overlap_y, &p.iu_max, &p.iv_max, &p.i_mode})
      *v = r.get<double>();
    // The descriptor is moved out of the task, so task.fd must not be used after this. The image
    // size comes from the message.
    const SharedImages images = SharedImages::attach(std::move(task.fd), rows, cols);
    wire::Writer w;
    writeGrid(w, worker.analyze(images, tile, p));
    return {{}, w.take(), {}};
  } catch (const std::exception& e) {
    return failureReply(e);
  }
}

TileField decodeTileField(std::string_view bytes) {
  wire::Reader r(bytes);
  TileField f;
  readGrid(r, f);
  return f;
}

std::string encodeTiledField(const TiledField& f) {
  wire::Writer w;
  writeGrid(w, f);
  // The flags follow the grid as one byte per window, and decodeTiledField reads them last.
  w.array<std::uint8_t>(f.notComputed);
  return w.take();
}

TiledField decodeTiledField(std::string_view bytes) {
  wire::Reader r(bytes);
  TiledField f;
  readGrid(r, f);
  f.notComputed = r.array<std::uint8_t>();
  // Each array brings its own length, so the reader alone would accept arrays that do not belong
  // together. With 3 values in xi and 4 in yi, each of the three layers must hold 12.
  const std::size_t n = f.xi.size() * f.yi.size();
  if (f.iu.size() != n || f.iv.size() != n || f.notComputed.size() != n)
    throw IoError("a worker process sent a field whose layers do not fit its grid");
  return f;
}

TaskReply failureReply(const std::exception& e) {
  TaskReply reply;
  // An interruption carries the signal number as decimal text, not in the wire layout, so such a
  // reply cannot be passed to rethrowFailure.
  if (auto* s = dynamic_cast<const Interrupted*>(&e)) {
    reply.result.status = TaskResult::Status::Interrupted;
    reply.payload = std::to_string(s->signal());
    return reply;
  }
  reply.result.status = TaskResult::Status::Failed;
  wire::Writer w;
  auto* program = dynamic_cast<const ProgramError*>(&e);
  auto* analysis = dynamic_cast<const AnalysisError*>(&e);
  // The specific kinds are tested before the general one; otherwise an analysis or usage error
  // that is also a ProgramError would travel as Io. A ProgramError of another type does travel as
  // Io, and an exception from outside that family as Other.
  ErrorKind kind = analysis                              ? ErrorKind::Analysis
                   : dynamic_cast<const UsageError*>(&e) ? ErrorKind::Usage
                   : program                             ? ErrorKind::Io
                                                         : ErrorKind::Other;
  // The identifier is written for every kind, empty where there is none, so that the reader can
  // take the same fields without looking at the kind first.
  w.put(static_cast<uint32_t>(kind)).text(analysis ? analysis->identifier() : "").text(e.what());
  const std::vector<std::string> none;
  const std::vector<std::string>& detail = program ? program->detail() : none;
  w.put<uint64_t>(detail.size());
  for (const std::string& d : detail)
    w.text(d);
  reply.result.message = program ? formatReport(*program) : std::string(e.what()) + "\n";
  reply.payload = w.take();
  return reply;
}

void rethrowFailure(const TaskReply& reply) {
  // Without a payload there is no encoded error to rebuild, so the result's message is all that
  // can be reported.
  if (reply.payload.empty())
    throw IoError("a worker process failed: " + (reply.result.message.empty()
                                                     ? std::string("no reason given")
                                                     : reply.result.message));
  wire::Reader r(reply.payload);
  const auto kind = static_cast<ErrorKind>(r.get<uint32_t>());
  const std::string identifier = r.text();
  const std::string line = r.text();
  std::vector<std::string> detail(r.get<uint64_t>());
  for (std::string& d : detail)
    d = r.text();
  switch (kind) {
  case ErrorKind::Analysis:
    throw AnalysisError(identifier, line, std::move(detail));
  case ErrorKind::Usage:
    throw UsageError(line, std::move(detail));
  case ErrorKind::Io:
    throw IoError(line, std::move(detail));
  case ErrorKind::Other:
    break;
  }
  // Other, and a number that names no kind, end here. The original type cannot be rebuilt, so the
  // error becomes an IoError whose prefix tells that it came from a worker.
  throw IoError("a worker process failed: " + line, std::move(detail));
}

Field analyzePair(const LoadedPair& pair, const Parameters& p, WholeRun& run) {
  const int rows = pair.images.rows(), cols = pair.images.cols();
  const PairPlan plan = planPair(rows, cols, p);
  if (plan.direct) {
    const StridedImage a = pair.images.view(0), b = pair.images.view(1);
    Field f = run.worker.analyzer().analyze(a.pixels, b.pixels, rows, cols, p);
    if (run.onTile)
      run.onTile(1, 1);
    // In a direct run the flags are all 0, so wholeField only shifts the centres and adds no
    // layer.
    TiledField t{f.xi(),
                 f.yi(),
                 {f.iu().begin(), f.iu().end()},
                 {f.iv().begin(), f.iv().end()},
                 std::vector<std::uint8_t>(f.windows(), 0)};
    return wholeField(std::move(t), pair.region);
  }

  const TilePlan& tiles = plan.tiles;
  const std::size_t total = tiles.tiles.size();
  FieldAssembler out(tiles);
  std::vector<bool> done(total, false);
  std::size_t finished = 0;
  // Both the pool's replies and the loop in this process record tiles through this function, so
  // done and the progress count stay right when a run is split between them. Indices must lie
  // below total.
  auto add = [&](std::size_t index, const TileField& f) {
    out.add(index, f);
    done[index] = true;
    if (run.onTile)
      run.onTile(++finished, total);
  };

  // With 3 tiles, 8 jobs become 3. A job count of 0 or less counts as 1, which skips the pool.
  const int jobs = static_cast<int>(std::min<std::size_t>(std::max(run.jobs, 1), total));
  if (jobs > 1) {
    std::size_t next = 0;
    std::optional<TaskReply> failure;
    QueueOptions q;
    q.jobs = jobs;
    q.hooks = run.hooks;
    q.childInit = [] { interrupt::install(breakCheckFlag()); };
    q.next = [&]() -> std::optional<PoolTask> {
      // Once a failure is kept, no further tile is handed out; the run could not give a whole
      // field any more.
      if (failure || next >= total)
        return std::nullopt;
      const Tile& t = tiles.tiles[next++];
      // The tile's index is the task's key, so replies may arrive in any order and still land in
      // the right place.
      return PoolTask{t.index, encodeTileTask(rows, cols, t, p), taskFd(pair.images.fd())};
    };
    q.onReply = [&](uint64_t key, TaskReply reply) {
      if (reply.result.status == TaskResult::Status::Ok) {
        // A reply that cannot be decoded or added counts as a failure of its tile. The error is
        // kept in encoded form and thrown after runQueue has returned, not through it. Only the
        // first failure is kept.
        try {
          add(static_cast<std::size_t>(key), decodeTileField(reply.payload));
        } catch (const std::exception& e) {
          if (!failure)
            failure = failureReply(e);
        }
      } else if (reply.result.status == TaskResult::Status::Failed && !failure) {
        failure = std::move(reply);
      }
    };
    // Each worker's copy of run.worker loads its own extension and serves all its tiles.
    const std::function<TaskReply(WorkerTask&)> work = [&](WorkerTask& t) {
      return runTileTask(t, run.worker);
    };
    const QueueOutcome o = runQueue(work, q);
    run.workersUsed = o.workers;
    // An interruption is reported ahead of a tile's failure. SIGINT stands in when the outcome
    // names no signal.
    if (o.interrupted)
      throw Interrupted(o.signal ? o.signal : SIGINT);
    if (failure)
      rethrowFailure(*failure);
    if (!o.startFailure.empty() && run.onFallback)
      run.onFallback(o.startFailure);
  }

  // With one job this loop does all the work. After a pool run it takes just the tiles not marked
  // done, such as those left when workers could not be started, and does nothing when all came
  // back.
  for (const Tile& t : tiles.tiles)
    if (!done[t.index])
      add(t.index, run.worker.analyze(pair.images, t, p));
  return wholeField(std::move(out).finish(), pair.region);
}

RegionPassResult analyzeRegionWithPasses(Analyzer& analyzer, const Image& im1, const Image& im2,
                                         const FrameCrop& region, const Parameters& p,
                                         const PassRun& run) {
  PassRunResult r = analyzeWithPasses(analyzer, im1, im2, p, run);
  // The passes work in the region's own coordinates; the shift comes once, after the last pass.
  return {inImageCoordinates(r.field, region),
          {{"passes", r.passes}, {"pass_tolerance", run.tolerance}}};
}

} // namespace tavlo
