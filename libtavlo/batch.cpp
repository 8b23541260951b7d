// A batch as one queue of tasks for the worker pool:
//   open   a worker reads the pair's two images into a sealed shared-memory file and plans its
//          tiles; a pair of one tile (a 480 x 640 frame) is analysed and written right there;
//   tile   a worker maps the pair's file read-only and analyses one tile;
//   finish once the parent has every tile's field, a worker writes the pair's outputs.
// Finishes go first, then the reading ahead of the next pair of several tiles, then tiles, then
// further pairs of one tile, so that the pairs in progress are done first. Of pairs with several
// tiles at most two are open at once (one being analysed, the next one read ahead), which keeps
// every worker busy while the images in memory stay those of two pairs.
#include "libtavlo/batch.hpp"

#include <chrono>
#include <deque>
#include <memory>
#include <sys/wait.h>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/outputs.hpp"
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

// What a pair's outputs record besides the field.
struct PairFacts {
  int imageRows = 0, imageCols = 0;
  double readSeconds = 0, analysisSeconds = 0;
};

void writeOutputs(const BatchJob& job, const FramePair& pair, const Field& field,
                  const FrameCrop& crop, const PairFacts& facts, const Image& image1) {
  RunInfo info;
  info.parameters = job.parameters;
  info.image1 = pair.first.string();
  info.image2 = pair.second.string();
  info.imageRows = facts.imageRows;
  info.imageCols = facts.imageCols;
  info.crop = crop;
  info.timing = {{"read_s", facts.readSeconds}, {"analysis_s", facts.analysisSeconds}};
  // A pair whose analysis has finished writes its whole set even after a stop request: the
  // set is small, and this way every output present belongs to a complete set.
  OutputSet set;
  const OutputData data{field, info, image1, job.plot};
  for (Format f : job.formats)
    stageOutput(set, f, job.outDir / (pair.stem + extensionOf(f)), data);
  set.commit();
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
  TaskReply open(WorkerTask& task, const FramePair& pair) {
    LoadedPair loaded = loadPair(pair.first, pair.second, job_.crop, job_.note);
    const int rows = loaded.images.rows(), cols = loaded.images.cols();
    const PairPlan plan = planPair(rows, cols, job_.parameters);
    // The parent learns the tile count before the analysis of a single tile takes its time.
    task.note(wire::Writer().put<uint64_t>(plan.count()).take());
    PairFacts facts{loaded.imageRows, loaded.imageCols, loaded.readSeconds, 0};
    if (plan.count() == 1) {
      const auto start = Clock::now();
      const Field field = analyzePair(loaded, job_.parameters, run_);
      facts.analysisSeconds = secondsSince(start);
      writeOutputs(job_, pair, field, job_.crop, facts, loaded.images.image(0));
      return {};
    }
    wire::Writer w;
    w.put<int32_t>(rows).put<int32_t>(cols);
    w.put<int32_t>(facts.imageRows).put<int32_t>(facts.imageCols).put(facts.readSeconds);
    TaskReply reply{{}, w.take(), taskFd(loaded.images.fd())};
    if (!reply.fd)
      throw IoError("cannot hand the shared images on: out of file descriptors");
    return reply;
  }

  TaskReply finish(WorkerTask& task, const FramePair& pair) {
    wire::Reader r(task.payload);
    const int rows = r.get<int32_t>(), cols = r.get<int32_t>();
    PairFacts facts;
    facts.imageRows = r.get<int32_t>();
    facts.imageCols = r.get<int32_t>();
    facts.readSeconds = r.get<double>();
    facts.analysisSeconds = r.get<double>();
    TiledField tiled = decodeTiledField(r.text());
    const SharedImages images = SharedImages::attach(std::move(task.fd), rows, cols);
    FrameCrop region = job_.crop.enabled ? job_.crop : FrameCrop{false, 1, 1, rows, cols};
    const Field field = wholeField(std::move(tiled), region);
    writeOutputs(job_, pair, field, job_.crop, facts, images.image(0));
    return {};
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
  PairPlan plan;
  std::unique_ptr<FieldAssembler> assembler;
  std::size_t nextTile = 0;
  Clock::time_point tilesStart;
};

class Scheduler {
public:
  Scheduler(const BatchJob& job, const BatchEvents& events, BatchOutcome& out)
      : job_(job), events_(events), out_(out), pairs_(job.pairs.size()) {}

  std::optional<PoolTask> next() {
    while (!finishing_.empty()) {
      const std::size_t k = finishing_.front();
      finishing_.pop_front();
      if (pairs_[k].stage == PairState::Stage::Finishing)
        return finishTask(k);
    }
    // The next pair of several tiles is read ahead before the tiles of the ones open, so that
    // its tiles are queued by the time those run out.
    if (lastHadSeveral_ && nextPair_ < pairs_.size() && mayOpen())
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
    if (nextPair_ < pairs_.size() && mayOpen())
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
        close(k, TaskResult{});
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
    const std::size_t k = nextPair_++;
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
    if (reply.payload.empty()) { // analysed and written in one task
      close(k, TaskResult{});
      return;
    }
    wire::Reader r(reply.payload);
    s.rows = r.get<int32_t>();
    s.cols = r.get<int32_t>();
    s.facts.imageRows = r.get<int32_t>();
    s.facts.imageCols = r.get<int32_t>();
    s.facts.readSeconds = r.get<double>();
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
    w.put<int32_t>(s.facts.imageRows).put<int32_t>(s.facts.imageCols);
    w.put(s.facts.readSeconds).put(s.facts.analysisSeconds);
    w.text(encodeTiledField(std::move(*s.assembler).finish()));
    s.assembler.reset();
    return PoolTask{taskKey(k, kFinish), w.take(), taskFd(s.images.get())};
  }

  // The pair is over: done, failed, or stopped (no result).
  void close(std::size_t k, std::optional<TaskResult> result) {
    PairState& s = pairs_[k];
    s.stage = PairState::Stage::Done;
    s.images.reset();
    s.assembler.reset();
    std::erase(active_, k);
    out_.results[k] = result ? *result : TaskResult{TaskResult::Status::Interrupted, {}};
    if (result && events_.onPair)
      events_.onPair(k, *result);
  }

  const BatchJob& job_;
  const BatchEvents& events_;
  BatchOutcome& out_;
  std::vector<PairState> pairs_;
  std::vector<std::size_t> active_; // opened and not over, in order
  std::deque<std::size_t> finishing_;
  std::size_t nextPair_ = 0;
  // The last pair whose tile count came in had several tiles; until one comes in, pairs are
  // opened one at a time as if they had.
  bool lastHadSeveral_ = true;
};

} // namespace

BatchOutcome runBatch(const BatchJob& job, const BatchEvents& events, const PoolHooks& hooks) {
  std::error_code ec;
  std::filesystem::create_directories(job.outDir, ec);
  if (ec || !std::filesystem::is_directory(job.outDir))
    throw IoError("cannot create the output directory '" + job.outDir.string() + "'",
                  {ec ? ec.message() : "a file of that name is in the way"});
  OutputSet::checkTarget(job.outDir / "probe");

  BatchOutcome out;
  out.results.resize(job.pairs.size());
  // The parent never loads the extension: each worker loads its own after the fork.
  interrupt::install(nullptr);
  Scheduler scheduler(job, events, out);
  Worker worker(job);
  const std::function<TaskReply(WorkerTask&)> work = [&](WorkerTask& t) { return worker.run(t); };
  QueueOptions options;
  options.jobs = job.jobs;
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
  const QueueOutcome pool = runQueue(work, options);

  out.interrupted = pool.interrupted;
  out.signal = pool.signal;
  out.startFailure = pool.startFailure;
  out.workers = pool.workers;
  for (const auto& r : out.results) {
    if (!r || r->status == TaskResult::Status::Interrupted)
      ++out.notDone;
    else if (r->status == TaskResult::Status::Ok)
      ++out.done;
    else
      ++out.failed;
  }
  return out;
}

} // namespace tavlo
