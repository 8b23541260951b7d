// A batch as one queue of tasks for the worker pool:
//   open   a worker reads the pair's two images into a sealed shared-memory file and plans its
//          tiles; a pair of one tile (a 480 x 640 frame) is analysed and written right there;
//   tile   a worker maps the pair's file read-only and analyses one tile;
//   finish once the parent has every tile's field, a worker writes the pair's outputs.
// Finishes go first, then the reading ahead of the next pair of several tiles, then tiles, then
// further pairs of one tile, so that the pairs in progress are done first. Of pairs with several
// tiles at most two are open at once (one being analysed, the next one read ahead), which keeps
// every worker busy while the images in memory stay those of two pairs. A pair analysed in several
// passes is analysed whole by the worker that opens it: every pass covers the images with its own
// frames, each from the field of the pass before.
//
// Pictures share the first pair's colour range unless one is given: then the first pair runs
// on its own, and the other pairs, in a second queue, take its range.
#include "libtavlo/batch.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/derive/hdf5_sequence.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/field_read.hpp"
#include "libtavlo/file_identity.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/option_error.hpp"
#include "libtavlo/outputs.hpp"
#include "libtavlo/stats.hpp"
#include "libtavlo/whole.hpp"
#include "libtavlo/wire.hpp"

namespace tavlo {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

enum Slot : uint64_t { kOpen = 0, kFinish = 1, kFirstTile = 2 };

uint64_t taskKey(std::size_t pair, uint64_t slot) {
  return (static_cast<uint64_t>(pair) << 32) | slot;
}

// What an open task answers: the pair is written (its field follows when the job collects
// fields), or its images are open for the tiles.
enum OpenReply : uint8_t { kWritten = 0, kOpened = 1 };

// What a pair's outputs record besides the field.
struct PairFacts {
  int imageRows = 0, imageCols = 0;
  double readSeconds = 0, analysisSeconds = 0;
  Damage damaged;
};

// The facts a worker hands on with the pair's shared images, and back to the one that finishes.
void writeFacts(wire::Writer& w, const PairFacts& facts) {
  w.put<int32_t>(facts.imageRows).put<int32_t>(facts.imageCols).put(facts.readSeconds);
  w.put<uint32_t>(static_cast<uint32_t>(facts.damaged.size()));
  for (const auto& [image, what] : facts.damaged)
    w.text(image).text(what);
}
PairFacts readFacts(wire::Reader& r) {
  PairFacts facts;
  facts.imageRows = r.get<int32_t>();
  facts.imageCols = r.get<int32_t>();
  facts.readSeconds = r.get<double>();
  for (uint32_t n = r.get<uint32_t>(); n > 0; --n) {
    std::string image = r.text();
    facts.damaged.emplace_back(std::move(image), r.text());
  }
  return facts;
}

bool wantsPictures(const BatchJob& job) {
  for (Format f : job.formats)
    if (isPlotFormat(f))
      return true;
  return false;
}

template <class T> void putLayer(wire::Writer& w, const GridLayer<T>& l) {
  w.text(l.name).text(l.unit).array(std::span<const T>(l.values));
}

template <class T> GridLayer<T> getLayer(wire::Reader& r) {
  GridLayer<T> l;
  l.name = r.text();
  l.unit = r.text();
  l.values = r.array<T>();
  return l;
}

// A finished pair for its parent: the report, then the HDF5 frame and the statistics field,
// each behind its presence flag.
std::string encodeReport(const PairProducts& p) {
  wire::Writer w;
  const PairReport& r = p.report;
  for (std::size_t n : r.counts.n)
    w.put<uint64_t>(n);
  w.put<uint64_t>(r.rows).put<uint64_t>(r.cols);
  w.put<uint8_t>(r.colourRange.has_value());
  w.put(r.colourRange ? r.colourRange->lo : 0.0).put(r.colourRange ? r.colourRange->hi : 0.0);
  w.put<uint64_t>(r.notes.size());
  for (const std::string& n : r.notes)
    w.text(n);
  w.put<uint8_t>(p.frame.has_value());
  if (const std::optional<GridLayers>& frame = p.frame) {
    w.put<uint64_t>(frame->rows).put<uint64_t>(frame->cols);
    putLayer(w, frame->x);
    putLayer(w, frame->y);
    w.put<uint64_t>(frame->reals.size());
    for (const RealLayer& l : frame->reals)
      putLayer(w, l);
    w.put<uint64_t>(frame->bytes.size());
    for (const ByteLayer& l : frame->bytes)
      putLayer(w, l);
    w.put<uint64_t>(frame->ints.size());
    for (const IntLayer& l : frame->ints)
      putLayer(w, l);
    w.put<uint64_t>(frame->metadata.size());
    for (const auto& [key, value] : frame->metadata)
      w.text(key).text(value);
  }
  w.put<uint8_t>(p.field.has_value());
  if (p.field)
    w.text(packField(*p.field));
  return w.take();
}

PairProducts decodeReport(std::string_view bytes) {
  wire::Reader in(bytes);
  PairProducts p;
  PairReport& r = p.report;
  for (std::size_t& n : r.counts.n)
    n = in.get<uint64_t>();
  r.rows = in.get<uint64_t>();
  r.cols = in.get<uint64_t>();
  const bool range = in.get<uint8_t>() != 0;
  const double lo = in.get<double>(), hi = in.get<double>();
  if (range)
    r.colourRange = ColourRange{lo, hi};
  for (auto n = in.get<uint64_t>(); n > 0; --n)
    r.notes.push_back(in.text());
  if (in.get<uint8_t>() != 0) {
    GridLayers g;
    g.rows = in.get<uint64_t>();
    g.cols = in.get<uint64_t>();
    g.x = getLayer<double>(in);
    g.y = getLayer<double>(in);
    for (auto n = in.get<uint64_t>(); n > 0; --n)
      g.reals.push_back(getLayer<double>(in));
    for (auto n = in.get<uint64_t>(); n > 0; --n)
      g.bytes.push_back(getLayer<std::uint8_t>(in));
    for (auto n = in.get<uint64_t>(); n > 0; --n)
      g.ints.push_back(getLayer<std::int32_t>(in));
    for (auto n = in.get<uint64_t>(); n > 0; --n) {
      std::string key = in.text();
      g.metadata.emplace_back(std::move(key), in.text());
    }
    p.frame = std::move(g);
  }
  if (in.get<uint8_t>() != 0)
    p.field = unpackField(in.text());
  return p;
}

// A column-major image of the pair, read in place.
ImageView columnView(const SharedImages& images, int k) {
  return {images.view(k).pixels, images.rows(), images.cols()};
}

// The pair's outputs, from its field in the coordinates of the images as read; the shared images
// are the region analysed, read in place (a picture's background is the one copy made, and only
// for a picture). The report, the HDF5 frame and the statistics field go to `products`.
std::vector<PairOutput> renderOutputs(const BatchJob& job, const FramePair& pair,
                                      const Field& field, const PairFacts& facts,
                                      const SharedImages& images, RunInfo info,
                                      PairProducts* products) {
  const auto start = Clock::now();
  PixelMask mask;
  if (!job.mask.empty())
    mask = job.mask.forImages(facts.imageRows, facts.imageCols);
  ImagePlace place;
  if (job.crop.enabled) {
    place.rowOffset = job.crop.row - 1;
    place.colOffset = job.crop.col - 1;
  }
  place.imageRows = static_cast<std::size_t>(facts.imageRows);
  // The last pass's field goes through the same validation as a single pass's: its own status
  // layer told the passes which vectors to trust, and the outputs' statuses come from the
  // tests the user asked for, the mask and replacement included.
  const Results results =
      computeResults(field, columnView(images, 0), columnView(images, 1), job.parameters,
                     job.options, job.mask.empty() ? nullptr : &mask, place);
  info.parameters = job.parameters;
  info.options = job.options;
  info.mask = job.mask.path();
  info.image1 = frameName(pair.first);
  info.image2 = frameName(pair.second);
  info.imageRows = facts.imageRows;
  info.imageCols = facts.imageCols;
  info.crop = job.crop;
  info.timing = {{"read_s", facts.readSeconds},
                 {"analysis_s", facts.analysisSeconds},
                 {"validation_s", secondsSince(start)}};
  info.damaged = facts.damaged;
  const Image background = wantsPictures(job) ? images.image(0) : Image{};
  const OutputData data{results, info, background, job.plot};
  std::vector<PairOutput> outputs;
  for (Format f : job.formats)
    outputs.push_back({pair.stem + extensionOf(f), formatInfo(f).render(data)});
  if (products) {
    PairReport& report = products->report;
    report.counts = results.counts;
    report.rows = results.rows;
    report.cols = results.cols;
    if (wantsPictures(job))
      report.colourRange = plotColourRange(results, job.plot);
    if (!job.hdf5.empty())
      products->frame = gridLayersOf(results, runSettingsText(info));
    if (job.collectFields)
      products->field = statsField(results);
  }
  return outputs;
}

LoadedPair loadFramePair(const BatchJob& job, const FramePair& pair, const NoteSink& note) {
  return loadPair(pair.first.path, pair.second.path, job.crop, note, job.read, pair.first.page,
                  pair.second.page);
}

// A note of the image readers: kept for the pair's report, and passed on.
NoteSink collectingNotes(const BatchJob& job, std::vector<std::string>& notes) {
  return [&job, &notes](const std::string& n) {
    notes.push_back(n);
    if (job.note)
      job.note(n);
  };
}

// The worker's side of every task.
class Worker {
public:
  explicit Worker(const BatchJob& job) : job_(job), run_(job.extension) {}

  TaskReply run(WorkerTask& task) {
    const std::size_t pair = static_cast<std::size_t>(task.key >> 32);
    const uint64_t slot = task.key & 0xffffffffu;
    try {
      if (slot == kOpen)
        return open(task, job_.pairs.at(pair));
      if (slot == kFinish)
        return finish(task, job_.pairs.at(pair));
      return runTileTask(task, run_.worker);
    } catch (const std::exception& e) {
      return failureReply(e);
    }
  }

private:
  static TaskReply written(const PairProducts& products) {
    wire::Writer w;
    w.put<uint8_t>(kWritten).text(encodeReport(products));
    return {{}, w.take(), {}};
  }

  TaskReply open(WorkerTask& task, const FramePair& pair) {
    if (job_.passes) {
      // The parent learns that the pair is one task before its analysis takes its time.
      task.note(wire::Writer().put<uint64_t>(1).take());
      PairProducts products;
      writePairOutputs(
          job_.outDir,
          renderPair(
              job_, pair, [this]() -> Analyzer& { return run_.worker.analyzer(); }, &products));
      return written(products);
    }
    PairProducts products;
    LoadedPair loaded = loadFramePair(job_, pair, collectingNotes(job_, products.report.notes));
    const int rows = loaded.images.rows(), cols = loaded.images.cols();
    const PairPlan plan = planPair(rows, cols, job_.parameters);
    // The parent learns the tile count before the analysis of a single tile takes its time.
    task.note(wire::Writer().put<uint64_t>(plan.count()).take());
    PairFacts facts{loaded.imageRows, loaded.imageCols, loaded.readSeconds, 0, loaded.damaged};
    if (plan.count() == 1) {
      const auto start = Clock::now();
      const Field field = analyzePair(loaded, job_.parameters, run_);
      facts.analysisSeconds = secondsSince(start);
      // A pair whose analysis has finished writes its whole set even after a stop request:
      // the set is small, and this way every output present belongs to a complete set.
      writePairOutputs(job_.outDir,
                       renderOutputs(job_, pair, field, facts, loaded.images, {}, &products));
      return written(products);
    }
    wire::Writer w;
    w.put<uint8_t>(kOpened).put<int32_t>(rows).put<int32_t>(cols);
    writeFacts(w, facts);
    w.put<uint64_t>(products.report.notes.size());
    for (const std::string& n : products.report.notes)
      w.text(n);
    TaskReply reply{{}, w.take(), taskFd(loaded.images.fd())};
    if (!reply.fd)
      throw IoError("cannot hand the shared images on: out of file descriptors");
    return reply;
  }

  TaskReply finish(WorkerTask& task, const FramePair& pair) {
    wire::Reader r(task.payload);
    const int rows = r.get<int32_t>(), cols = r.get<int32_t>();
    PairFacts facts = readFacts(r);
    facts.analysisSeconds = r.get<double>();
    TiledField tiled = decodeTiledField(r.text());
    const SharedImages images = SharedImages::attach(std::move(task.fd), rows, cols);
    FrameCrop region = job_.crop.enabled ? job_.crop : FrameCrop{false, 1, 1, rows, cols};
    const Field field = wholeField(std::move(tiled), region);
    PairProducts products;
    writePairOutputs(job_.outDir, renderOutputs(job_, pair, field, facts, images, {}, &products));
    return {{}, encodeReport(products), {}};
  }

  const BatchJob& job_;
  WholeRun run_; // in this process only: jobs 1
};

// The parent's view of one pair.
struct PairState {
  enum class Stage { Waiting, Opening, Tiles, Finishing, Done } stage = Stage::Waiting;
  bool counted = false; // its tile count is known (from the open task's note)
  bool several = false; // it has several tiles
  UniqueFd images;
  int rows = 0, cols = 0;
  PairFacts facts;
  std::vector<std::string> notes; // of the reading, for the report
  PairPlan plan;
  std::unique_ptr<FieldAssembler> assembler;
  std::size_t nextTile = 0;
  Clock::time_point tilesStart;
};

// Called once for every pair that is over but was not stopped: its result, and what its worker
// reported when it finished.
using PairFinished =
    std::function<void(std::size_t pair, const TaskResult& result, PairProducts* products)>;

class Scheduler {
public:
  // Runs the pairs `todo` (indices into the job's pairs), in that order.
  Scheduler(const BatchJob& job, PairFinished finished, BatchOutcome& out,
            std::vector<std::size_t> todo)
      : job_(job), finished_(std::move(finished)), out_(out), pairs_(job.pairs.size()),
        todo_(std::move(todo)) {}

  std::optional<PoolTask> next() {
    while (!finishing_.empty()) {
      const std::size_t k = finishing_.front();
      finishing_.pop_front();
      if (pairs_[k].stage == PairState::Stage::Finishing)
        return finishTask(k);
    }
    // The next pair of several tiles is read ahead before the tiles of the ones open, so that
    // its tiles are queued by the time those run out.
    if (lastHadSeveral_ && nextPair_ < todo_.size() && mayOpen())
      return openTask();
    for (std::size_t k : active_) {
      PairState& s = pairs_[k];
      if (s.stage == PairState::Stage::Tiles && s.nextTile < s.plan.count()) {
        if (s.nextTile == 0)
          s.tilesStart = Clock::now();
        const Tile& t = s.plan.tiles.tiles[s.nextTile];
        return PoolTask{taskKey(k, kFirstTile + s.nextTile++),
                        encodeTileTask(s.rows, s.cols, t, job_.parameters), taskFd(s.images.get())};
      }
    }
    if (nextPair_ < todo_.size() && mayOpen())
      return openTask();
    return std::nullopt;
  }

  void onNote(uint64_t key, const std::string& note) {
    PairState& s = pairs_.at(static_cast<std::size_t>(key >> 32));
    if ((key & 0xffffffffu) != kOpen || s.counted)
      return;
    s.counted = true;
    s.several = wire::Reader(note).get<uint64_t>() > 1;
    lastHadSeveral_ = s.several;
  }

  void onReply(uint64_t key, TaskReply reply) {
    const std::size_t k = static_cast<std::size_t>(key >> 32);
    const uint64_t slot = key & 0xffffffffu;
    PairState& s = pairs_.at(k);
    if (s.stage == PairState::Stage::Done)
      return; // a tile of a pair that has failed already
    if (reply.result.status == TaskResult::Status::Interrupted) {
      close(k, std::nullopt);
      return;
    }
    if (reply.result.status == TaskResult::Status::Failed) {
      close(k, reply.result);
      return;
    }
    try {
      if (slot == kOpen)
        opened(k, reply);
      else if (slot == kFinish)
        written(k, reply.payload);
      else
        tileDone(k, static_cast<std::size_t>(slot - kFirstTile), reply);
    } catch (const ProgramError& e) {
      close(k, TaskResult{TaskResult::Status::Failed, formatReport(e)});
    }
  }

  // In a new worker: the descriptors the parent holds are not the worker's to keep.
  void forgetDescriptors() {
    for (PairState& s : pairs_)
      s.images.reset();
  }

private:
  PoolTask openTask() {
    const std::size_t k = todo_[nextPair_++];
    pairs_[k].stage = PairState::Stage::Opening;
    active_.push_back(k);
    return PoolTask{taskKey(k, kOpen), {}, {}};
  }

  bool mayOpen() const {
    if (!lastHadSeveral_)
      return true;
    std::size_t open = 0;
    for (std::size_t k : active_) {
      const PairState& s = pairs_[k];
      if (!s.counted)
        return false; // one pair of unknown size at a time
      open += s.several;
    }
    return open < 2;
  }

  void opened(std::size_t k, TaskReply& reply) {
    PairState& s = pairs_[k];
    wire::Reader r(reply.payload);
    if (r.get<uint8_t>() == kWritten) { // analysed and written in one task
      written(k, r.text());
      return;
    }
    s.rows = r.get<int32_t>();
    s.cols = r.get<int32_t>();
    s.facts = readFacts(r);
    for (auto n = r.get<uint64_t>(); n > 0; --n)
      s.notes.push_back(r.text());
    if (!reply.fd)
      throw IoError("the worker that read the pair sent no shared images");
    s.images = std::move(reply.fd);
    s.plan = planPair(s.rows, s.cols, job_.parameters);
    s.assembler = std::make_unique<FieldAssembler>(s.plan.tiles);
    s.counted = true;
    s.several = true;
    s.stage = PairState::Stage::Tiles;
  }

  void tileDone(std::size_t k, std::size_t tile, const TaskReply& reply) {
    PairState& s = pairs_[k];
    try {
      s.assembler->add(tile, decodeTileField(reply.payload));
    } catch (const std::exception& e) {
      throw IoError(std::string("a tile of the pair came back unusable: ") + e.what());
    }
    if (!s.assembler->complete())
      return;
    s.facts.analysisSeconds = secondsSince(s.tilesStart);
    s.stage = PairState::Stage::Finishing;
    finishing_.push_back(k);
  }

  PoolTask finishTask(std::size_t k) {
    PairState& s = pairs_[k];
    wire::Writer w;
    w.put<int32_t>(s.rows).put<int32_t>(s.cols);
    writeFacts(w, s.facts);
    w.put(s.facts.analysisSeconds);
    w.text(encodeTiledField(std::move(*s.assembler).finish()));
    s.assembler.reset();
    return PoolTask{taskKey(k, kFinish), w.take(), taskFd(s.images.get())};
  }

  // The pair's outputs are written; its report comes along, with its field when the job
  // collects fields.
  void written(std::size_t k, const std::string& report) {
    PairProducts products;
    try {
      products = decodeReport(report);
      if (job_.collectFields && !products.field)
        throw IoError("a worker's report of its pair lacks its field");
    } catch (const ProgramError& e) {
      close(k, TaskResult{TaskResult::Status::Failed, formatReport(e)});
      return;
    }
    std::vector<std::string>& notes = products.report.notes;
    notes.insert(notes.begin(), pairs_[k].notes.begin(), pairs_[k].notes.end());
    close(k, TaskResult{}, &products);
  }

  // The pair is over: done, failed, or stopped (no result).
  void close(std::size_t k, std::optional<TaskResult> result, PairProducts* products = nullptr) {
    PairState& s = pairs_[k];
    s.stage = PairState::Stage::Done;
    s.images.reset();
    s.assembler.reset();
    std::erase(active_, k);
    out_.results[k] = result ? *result : TaskResult{TaskResult::Status::Interrupted, {}};
    if (result && finished_)
      finished_(k, *result, products);
  }

  const BatchJob& job_;
  PairFinished finished_;
  BatchOutcome& out_;
  std::vector<PairState> pairs_;
  std::vector<std::size_t> active_; // opened and not over, in order
  std::deque<std::size_t> finishing_;
  std::vector<std::size_t> todo_;
  std::size_t nextPair_ = 0; // into todo_
  // The last pair whose tile count came in had several tiles; until one comes in, pairs are
  // opened one at a time as if they had.
  bool lastHadSeveral_ = true;
};

bool allOutputsExist(const BatchJob& job, const FramePair& pair) {
  std::error_code ec;
  for (Format f : job.formats)
    if (!std::filesystem::is_regular_file(outputPath(job, pair, f), ec))
      return false;
  return true;
}

// The field of a pair whose outputs exist, from the first of them that reads back.
std::optional<Field> readBack(const BatchJob& job, const FramePair& pair) {
  for (Format f : kReadableFormats)
    if (std::find(job.formats.begin(), job.formats.end(), f) != job.formats.end()) {
      try {
        return readFieldOutput(outputPath(job, pair, f), f, resultLayerNames(job.options));
      } catch (const ProgramError&) {
      }
    }
  return std::nullopt;
}

// The HDF5 file of the batch, written in pair order while pairs finish in any order: a pair's
// frame waits until every pair before it has finished or failed. It is written under a hidden
// name beside the target and renamed into place at the end, so that a file of that name is
// always complete; a batch killed outright leaves the hidden file, readable up to its last
// frame.
class SequenceFile {
public:
  SequenceFile(const BatchJob& job)
      : job_(job), settled_(job.pairs.size(), false),
        partial_(job.hdf5.parent_path() / ("." + job.hdf5.filename().string() + ".tavlo-" +
                                           std::to_string(::getpid()) + ".partial")) {}

  void finished(std::size_t k, std::optional<GridLayers> frame) {
    settled_[k] = true;
    if (frame)
      pending_.emplace(k, std::move(*frame));
    while (next_ < settled_.size() && settled_[next_]) {
      writePending(next_);
      ++next_;
    }
  }

  // Writes what waits (the pairs after one that never finished included), closes the file and
  // puts it in place.
  void close(BatchOutcome& out) {
    for (auto& [k, frame] : pending_)
      append(k, frame);
    pending_.clear();
    out.hdf5Frames = frames_;
    out.hdf5Failure = failure_;
    std::error_code ec;
    if (file_) {
      try {
        file_->close();
      } catch (const std::exception& e) {
        fail(e.what());
      }
      file_.reset();
      if (failure_.empty()) {
        std::filesystem::rename(partial_, job_.hdf5, ec);
        if (ec)
          fail("cannot put it in place: " + ec.message());
      }
    } else if (failure_.empty()) {
      fail("no pair finished, so there is nothing to write");
    }
    if (!failure_.empty())
      std::filesystem::remove(partial_, ec);
    out.hdf5Failure = failure_;
  }

private:
  void writePending(std::size_t k) {
    auto it = pending_.find(k);
    if (it == pending_.end())
      return;
    append(k, it->second);
    pending_.erase(it);
  }

  void append(std::size_t k, const GridLayers& frame) {
    if (!failure_.empty())
      return;
    const FramePair& pair = job_.pairs[k];
    try {
      if (!file_)
        file_ = std::make_unique<Hdf5Sequence>(partial_.string(), frame, job_.hdf5TimeUnit);
      file_->append(pairLabel(pair), job_.hdf5Times[k], frame);
      ++frames_;
    } catch (const std::invalid_argument& e) {
      // Another grid than the first pair's (frames of another size): the file cannot hold it.
      fail(pairLabel(pair) + " does not fit the sequence: " + e.what());
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }

  void fail(const std::string& why) {
    if (failure_.empty())
      failure_ = why;
  }

  const BatchJob& job_;
  std::vector<bool> settled_;
  std::size_t next_ = 0;
  std::map<std::size_t, GridLayers> pending_;
  std::filesystem::path partial_;
  std::unique_ptr<Hdf5Sequence> file_;
  std::size_t frames_ = 0;
  std::string failure_;
};
// Every frame once, and the other files the run reads.
std::vector<NamedPath> batchInputs(const BatchJob& job) {
  std::vector<NamedPath> inputs;
  std::set<std::filesystem::path> seen;
  for (const FramePair& p : job.pairs)
    for (const FrameRef* f : {&p.first, &p.second})
      if (seen.insert(f->path).second)
        inputs.push_back({"frame", f->path});
  for (const NamedPath& other : job.otherInputs)
    inputs.push_back(other);
  return inputs;
}

std::vector<NamedPath> batchOutputs(const BatchJob& job) {
  std::vector<NamedPath> outputs;
  for (const FramePair& p : job.pairs)
    for (Format f : job.formats)
      outputs.push_back({std::string("--format ") + formatInfo(f).name, outputPath(job, p, f)});
  for (const NamedPath& other : job.otherOutputs)
    outputs.push_back(other);
  if (!job.hdf5.empty())
    outputs.push_back({"--hdf5", job.hdf5});
  return outputs;
}

} // namespace

std::filesystem::path outputPath(const BatchJob& job, const FramePair& pair, Format format) {
  return job.outDir / (pair.stem + extensionOf(format));
}

std::vector<PairOutput> renderPair(const BatchJob& job, const FramePair& pair,
                                   const AnalyzerAccess& analyzer, PairProducts* products) {
  std::vector<std::string> notes;
  const LoadedPair loaded = loadFramePair(job, pair, collectingNotes(job, notes));
  PairFacts facts{loaded.imageRows, loaded.imageCols, loaded.readSeconds, 0, loaded.damaged};
  const auto start = Clock::now();
  Field field;
  std::vector<std::pair<std::string, double>> passParameters;
  if (job.passes) {
    RegionPassResult r =
        analyzeRegionWithPasses(analyzer(), loaded.images.image(0), loaded.images.image(1),
                                loaded.region, job.parameters, *job.passes);
    field = std::move(r.field);
    passParameters = std::move(r.record);
  } else {
    WholeRun run(analyzer); // every tile in this process, with the caller's extension
    field = analyzePair(loaded, job.parameters, run);
  }
  facts.analysisSeconds = secondsSince(start);
  RunInfo info;
  info.passParameters = std::move(passParameters);
  std::vector<PairOutput> outputs =
      renderOutputs(job, pair, field, facts, loaded.images, std::move(info), products);
  if (products)
    products->report.notes = std::move(notes);
  return outputs;
}

void writePairOutputs(const std::filesystem::path& dir, const std::vector<PairOutput>& outputs) {
  OutputSet set;
  for (const PairOutput& o : outputs)
    set.stageContent(dir / o.name, o.bytes);
  set.commit();
}

void prepareOutputDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir))
    throw IoError("cannot create the output directory '" + dir.string() + "'",
                  {ec ? ec.message() : "a file of that name is in the way"});
  OutputSet::checkTarget(dir / "probe");
}

BatchOutcome runBatch(const BatchJob& job, const BatchEvents& events, const PoolHooks& hooks) {
  checkOutputsApart(batchInputs(job), batchOutputs(job));
  prepareOutputDirectory(job.outDir);
  if (!job.hdf5.empty()) {
    OutputSet::checkTarget(job.hdf5);
    if (job.hdf5Times.size() != job.pairs.size())
      throw std::invalid_argument("runBatch: one HDF5 time per pair");
  }

  // The parent never loads the extension: each worker loads its own after the fork.
  interrupt::install(nullptr);

  BatchOutcome out;
  out.results.resize(job.pairs.size());
  out.skipped.assign(job.pairs.size(), false);
  std::vector<std::size_t> todo; // the pairs that run, in pair order
  for (std::size_t k = 0; k < job.pairs.size(); ++k) {
    if (job.skipExisting && !interrupt::requested() && allOutputsExist(job, job.pairs[k])) {
      if (!job.collectFields) {
        out.skipped[k] = true;
        continue;
      }
      if (std::optional<Field> field = readBack(job, job.pairs[k])) {
        out.skipped[k] = true;
        if (events.onField)
          events.onField(k, *field);
        continue;
      }
    }
    todo.push_back(k);
  }

  if (events.onStart)
    events.onStart(todo.size());

  std::unique_ptr<SequenceFile> sequence;
  if (!job.hdf5.empty())
    sequence = std::make_unique<SequenceFile>(job);
  // A skipped pair has no frame to give: the file goes on without it.
  if (sequence)
    for (std::size_t k = 0; k < job.pairs.size(); ++k)
      if (out.skipped[k])
        sequence->finished(k, std::nullopt);

  BatchJob shared = job;
  const bool firstAlone = wantsPictures(job) && !job.plot.range && todo.size() > 1;
  bool takeRange = false; // the pair that finishes now gives the others its colour range
  const PairFinished finished = [&](std::size_t k, const TaskResult& r, PairProducts* p) {
    if (p) {
      if (job.collectFields && events.onField)
        events.onField(k, *p->field);
      for (Status st : kAllStatuses)
        out.counts.n[statusCode(st)] += p->report.counts[st];
      if (takeRange && p->report.colourRange)
        shared.plot.range = p->report.colourRange;
    }
    if (sequence)
      sequence->finished(k, p ? std::move(p->frame) : std::nullopt);
    if (events.onPair)
      events.onPair(k, r, p ? &p->report : nullptr);
  };

  // One queue over the pairs `pairs`; the workers are forked with `shared` as it is then.
  auto runPhase = [&](std::vector<std::size_t> pairs, int jobs) {
    Scheduler scheduler(shared, finished, out, std::move(pairs));
    Worker worker(shared);
    const std::function<TaskReply(WorkerTask&)> work = [&](WorkerTask& t) { return worker.run(t); };
    QueueOptions options;
    options.jobs = jobs;
    options.hooks = hooks;
    options.childInit = [&] {
      scheduler.forgetDescriptors();
      interrupt::install(breakCheckFlag());
    };
    options.next = [&] { return scheduler.next(); };
    options.onNote = [&](uint64_t key, const std::string& note) { scheduler.onNote(key, note); };
    options.onReply = [&](uint64_t key, TaskReply reply) {
      scheduler.onReply(key, std::move(reply));
    };
    options.onTick = events.onTick;
    // A worker that was killed cannot clear its staging directory; its parent does.
    options.onWorkerExit = [&](pid_t pid, int status) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        OutputSet::removeLeftovers(job.outDir, pid);
    };
    // A stop while the existing outputs were looked at starts no worker.
    QueueOutcome pool;
    if (interrupt::requested()) {
      pool.interrupted = true;
      pool.signal = interrupt::signal();
    } else {
      pool = runQueue(work, options);
    }
    out.interrupted = out.interrupted || pool.interrupted;
    if (pool.signal)
      out.signal = pool.signal;
    if (out.startFailure.empty())
      out.startFailure = std::move(pool.startFailure);
    out.workers = std::max(out.workers, pool.workers);
  };
  if (firstAlone) {
    takeRange = true;
    runPhase({todo.front()}, job.jobs); // its tiles, if it has several, still spread
    takeRange = false;
    if (!out.interrupted && out.startFailure.empty())
      runPhase(std::vector<std::size_t>(todo.begin() + 1, todo.end()), job.jobs);
  } else {
    runPhase(std::move(todo), job.jobs);
  }
  if (sequence)
    sequence->close(out);

  for (std::size_t k = 0; k < job.pairs.size(); ++k) {
    const auto& r = out.results[k];
    if (out.skipped[k])
      ++out.skippedCount;
    else if (!r || r->status == TaskResult::Status::Interrupted)
      ++out.notDone;
    else if (r->status == TaskResult::Status::Ok)
      ++out.done;
    else
      ++out.failed;
  }
  return out;
}

} // namespace tavlo
