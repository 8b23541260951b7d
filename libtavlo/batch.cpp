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
#include "libtavlo/batch.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <set>
#include <sys/wait.h>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/field_read.hpp"
#include "libtavlo/file_identity.hpp"
#include "libtavlo/interrupt.hpp"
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

RunInfo pairInfo(const BatchJob& job, const FramePair& pair, const PairFacts& facts) {
  RunInfo info;
  info.parameters = job.parameters;
  info.image1 = frameName(pair.first);
  info.image2 = frameName(pair.second);
  info.imageRows = facts.imageRows;
  info.imageCols = facts.imageCols;
  info.crop = job.crop;
  info.timing = {{"read_s", facts.readSeconds}, {"analysis_s", facts.analysisSeconds}};
  info.damaged = facts.damaged;
  return info;
}

std::vector<PairOutput> renderOutputs(const BatchJob& job, const FramePair& pair,
                                      const Field& field, const RunInfo& info,
                                      const Image& image1) {
  const OutputData data{field, info, image1, job.plot};
  std::vector<PairOutput> outputs;
  for (Format f : job.formats)
    outputs.push_back({pair.stem + extensionOf(f), formatInfo(f).render(data)});
  return outputs;
}

LoadedPair loadFramePair(const BatchJob& job, const FramePair& pair) {
  return loadPair(pair.first.path, pair.second.path, job.crop, job.note, job.read, pair.first.page,
                  pair.second.page);
}

// The bytes of a finished pair's field for the parent: empty unless the job collects fields.
std::string fieldBytes(const BatchJob& job, const Field& field) {
  return job.collectFields ? packField(field) : std::string();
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
  static TaskReply written(std::string field) {
    wire::Writer w;
    w.put<uint8_t>(kWritten).text(field);
    return {{}, w.take(), {}};
  }

  TaskReply open(WorkerTask& task, const FramePair& pair) {
    if (job_.passes) {
      // The parent learns that the pair is one task before its analysis takes its time.
      task.note(wire::Writer().put<uint64_t>(1).take());
      Field field;
      writePairOutputs(
          job_.outDir,
          renderPair(
              job_, pair, [this]() -> Analyzer& { return run_.worker.analyzer(); }, &field));
      return written(fieldBytes(job_, field));
    }
    LoadedPair loaded = loadFramePair(job_, pair);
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
      writePairOutputs(job_.outDir, renderOutputs(job_, pair, field, pairInfo(job_, pair, facts),
                                                  loaded.images.image(0)));
      return written(fieldBytes(job_, field));
    }
    wire::Writer w;
    w.put<uint8_t>(kOpened).put<int32_t>(rows).put<int32_t>(cols);
    writeFacts(w, facts);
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
    writePairOutputs(job_.outDir, renderOutputs(job_, pair, field, pairInfo(job_, pair, facts),
                                                images.image(0)));
    return {{}, fieldBytes(job_, field), {}};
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
  // Runs the pairs `todo` (indices into the job's pairs), in that order.
  Scheduler(const BatchJob& job, const BatchEvents& events, BatchOutcome& out,
            std::vector<std::size_t> todo)
      : job_(job), events_(events), out_(out), pairs_(job.pairs.size()), todo_(std::move(todo)) {}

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

  // The pair's outputs are written; its field comes along when the job collects fields.
  void written(std::size_t k, const std::string& field) {
    if (job_.collectFields && events_.onField) {
      std::optional<Field> f;
      try {
        f = unpackField(field);
      } catch (const ProgramError& e) {
        close(k, TaskResult{TaskResult::Status::Failed, formatReport(e)});
        return;
      }
      events_.onField(k, *f);
    }
    close(k, TaskResult{});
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
        return readFieldOutput(outputPath(job, pair, f), f);
      } catch (const ProgramError&) {
      }
    }
  return std::nullopt;
}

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
  return outputs;
}

} // namespace

std::filesystem::path outputPath(const BatchJob& job, const FramePair& pair, Format format) {
  return job.outDir / (pair.stem + extensionOf(format));
}

std::vector<PairOutput> renderPair(const BatchJob& job, const FramePair& pair,
                                   const AnalyzerAccess& analyzer, Field* fieldOut) {
  const LoadedPair loaded = loadFramePair(job, pair);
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
  RunInfo info = pairInfo(job, pair, facts);
  info.passParameters = std::move(passParameters);
  std::vector<PairOutput> outputs = renderOutputs(job, pair, field, info, loaded.images.image(0));
  if (fieldOut)
    *fieldOut = std::move(field);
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

  // The parent never loads the extension: each worker loads its own after the fork.
  interrupt::install(nullptr);

  BatchOutcome out;
  out.results.resize(job.pairs.size());
  out.skipped.assign(job.pairs.size(), false);
  std::vector<std::size_t> todo;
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

  Scheduler scheduler(job, events, out, std::move(todo));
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
  // A stop while the existing outputs were looked at starts no worker.
  QueueOutcome pool;
  if (interrupt::requested()) {
    pool.interrupted = true;
    pool.signal = interrupt::signal();
  } else {
    pool = runQueue(work, options);
  }

  out.interrupted = pool.interrupted;
  out.signal = pool.signal;
  out.startFailure = pool.startFailure;
  out.workers = pool.workers;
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
