#include "libtavlo/batch.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

#include "libtavlo/analyzer.hpp"
#include "libtavlo/checks.hpp"
#include "libtavlo/derive/hdf5_sequence.hpp"
#include "libtavlo/errors.hpp"
#include "libtavlo/field_read.hpp"
#include "libtavlo/interrupt.hpp"
#include "libtavlo/option_error.hpp"
#include "libtavlo/outputs.hpp"
#include "libtavlo/stats.hpp"

namespace tavlo {
namespace {

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The payload of a finished pair, from a worker to its parent on the same machine: fixed-size
// values in the machine's own layout, texts and arrays behind their lengths.
class ByteWriter {
public:
  template <class T> void value(T v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void text(const std::string& s) {
    value<uint64_t>(s.size());
    out_ += s;
  }
  template <class T> void array(const std::vector<T>& v) {
    value<uint64_t>(v.size());
    out_.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
  }
  template <class T> void layer(const GridLayer<T>& l) {
    text(l.name);
    text(l.unit);
    array(l.values);
  }
  std::string take() { return std::move(out_); }

private:
  std::string out_;
};

class ByteReader {
public:
  explicit ByteReader(std::string_view in) : in_(in) {}
  template <class T> T value() {
    T v;
    std::memcpy(&v, take(sizeof v).data(), sizeof v);
    return v;
  }
  std::string text() {
    const auto n = value<uint64_t>();
    return std::string(take(n));
  }
  template <class T> std::vector<T> array() {
    const auto n = value<uint64_t>();
    std::vector<T> v(n);
    std::string_view bytes = take(n * sizeof(T));
    std::memcpy(v.data(), bytes.data(), bytes.size());
    return v;
  }
  template <class T> GridLayer<T> layer() {
    GridLayer<T> l;
    l.name = text();
    l.unit = text();
    l.values = array<T>();
    return l;
  }

private:
  std::string_view take(std::size_t n) {
    if (n > in_.size() - at_)
      throw IoError("a worker's report of its pair is cut short");
    std::string_view s = in_.substr(at_, n);
    at_ += n;
    return s;
  }
  std::string_view in_;
  std::size_t at_ = 0;
};

// The parts follow one another, each behind its presence flag: the report, the HDF5 frame,
// the statistics field (packField, behind its length).
std::string encodeReport(const PairReport& r, const GridLayers* frame, const Field* field) {
  ByteWriter w;
  for (std::size_t n : r.counts.n)
    w.value<uint64_t>(n);
  w.value<uint64_t>(r.rows);
  w.value<uint64_t>(r.cols);
  w.value<uint8_t>(r.colourRange.has_value());
  w.value(r.colourRange ? r.colourRange->lo : 0.0);
  w.value(r.colourRange ? r.colourRange->hi : 0.0);
  w.value<uint64_t>(r.notes.size());
  for (const std::string& n : r.notes)
    w.text(n);
  w.value<uint8_t>(frame != nullptr);
  if (frame) {
    w.value<uint64_t>(frame->rows);
    w.value<uint64_t>(frame->cols);
    w.layer(frame->x);
    w.layer(frame->y);
    w.value<uint64_t>(frame->reals.size());
    for (const RealLayer& l : frame->reals)
      w.layer(l);
    w.value<uint64_t>(frame->bytes.size());
    for (const ByteLayer& l : frame->bytes)
      w.layer(l);
    w.value<uint64_t>(frame->ints.size());
    for (const IntLayer& l : frame->ints)
      w.layer(l);
    w.value<uint64_t>(frame->metadata.size());
    for (const auto& [key, value] : frame->metadata) {
      w.text(key);
      w.text(value);
    }
  }
  w.value<uint8_t>(field != nullptr);
  if (field)
    w.text(packField(*field));
  return w.take();
}

PairReport decodeReport(std::string_view bytes, std::optional<GridLayers>& frame,
                        std::optional<Field>& field) {
  ByteReader in(bytes);
  PairReport r;
  for (std::size_t& n : r.counts.n)
    n = in.value<uint64_t>();
  r.rows = in.value<uint64_t>();
  r.cols = in.value<uint64_t>();
  const bool range = in.value<uint8_t>() != 0;
  const double lo = in.value<double>(), hi = in.value<double>();
  if (range)
    r.colourRange = ColourRange{lo, hi};
  for (auto n = in.value<uint64_t>(); n > 0; --n)
    r.notes.push_back(in.text());
  if (in.value<uint8_t>() != 0) {
    GridLayers g;
    g.rows = in.value<uint64_t>();
    g.cols = in.value<uint64_t>();
    g.x = in.layer<double>();
    g.y = in.layer<double>();
    for (auto n = in.value<uint64_t>(); n > 0; --n)
      g.reals.push_back(in.layer<double>());
    for (auto n = in.value<uint64_t>(); n > 0; --n)
      g.bytes.push_back(in.layer<std::uint8_t>());
    for (auto n = in.value<uint64_t>(); n > 0; --n)
      g.ints.push_back(in.layer<std::int32_t>());
    for (auto n = in.value<uint64_t>(); n > 0; --n) {
      std::string key = in.text();
      g.metadata.emplace_back(std::move(key), in.text());
    }
    frame = std::move(g);
  }
  if (in.value<uint8_t>() != 0) {
    const std::string packed = in.text();
    field = unpackField(packed);
  }
  return r;
}

bool wantsPictures(const BatchJob& job) {
  for (Format f : job.formats)
    if (isPlotFormat(f))
      return true;
  return false;
}

// One pair, in a worker: the worker's own extension is loaded on its first pair.
TaskResult runPair(const BatchJob& job, const FramePair& pair,
                   std::unique_ptr<Analyzer>& analyzer) {
  try {
    PairProducts products;
    std::vector<PairOutput> outputs = renderPair(
        job, pair,
        [&]() -> Analyzer& {
          if (!analyzer)
            analyzer = std::make_unique<Analyzer>(job.extension);
          return *analyzer;
        },
        &products);
    // A pair whose analysis has finished writes its whole set even after a stop request: the
    // set is small, and this way every output present belongs to a complete set.
    writePairOutputs(job.outDir, outputs);
    return {TaskResult::Status::Ok,
            {},
            encodeReport(products.report, products.frame ? &*products.frame : nullptr,
                         products.field ? &*products.field : nullptr)};
  } catch (const Interrupted&) {
    return {TaskResult::Status::Interrupted, {}};
  } catch (const ProgramError& e) {
    return {TaskResult::Status::Failed, formatReport(e)};
  } catch (const OptionError& e) {
    return {TaskResult::Status::Failed, formatReport(UsageError(e.what()))};
  }
}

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

} // namespace

std::filesystem::path outputPath(const BatchJob& job, const FramePair& pair, Format format) {
  return job.outDir / (pair.stem + extensionOf(format));
}

std::vector<PairOutput> renderPair(const BatchJob& job, const FramePair& pair,
                                   const AnalyzerAccess& analyzer, PairProducts* products) {
  PairReport report;
  const NoteSink note = [&](const std::string& n) {
    report.notes.push_back(n);
    if (job.note)
      job.note(n);
  };
  auto start = std::chrono::steady_clock::now();
  Image im1 = loadFrame(pair.first.path, job.crop, note, pair.first.page);
  Image im2 = loadFrame(pair.second.path, job.crop, note, pair.second.page);
  double readSeconds = secondsSince(start);
  const std::string name1 = frameName(pair.first), name2 = frameName(pair.second);
  checkImagePair(job.parameters, im1, im2, name1, name2);
  PixelMask mask;
  if (!job.mask.empty())
    mask = job.mask.forImages(im1.rows, im1.cols);
  Analyzer& a = analyzer();
  start = std::chrono::steady_clock::now();
  RunInfo info;
  Field field;
  if (job.passes) {
    PassRunResult r = analyzeWithPasses(a, im1, im2, job.parameters, *job.passes);
    field = std::move(r.field);
    info.passParameters = {{"passes", r.passes}, {"pass_tolerance", job.passes->tolerance}};
  } else {
    field = a.analyze(im1, im2, job.parameters);
  }
  double analysisSeconds = secondsSince(start);
  start = std::chrono::steady_clock::now();
  // The last pass's field goes through the same validation as a single pass's: its own status
  // layer told the passes which vectors to trust, and the outputs' statuses come from the
  // tests the user asked for, the mask and replacement included.
  Results results = computeResults(field, im1, im2, job.parameters, job.options,
                                   job.mask.empty() ? nullptr : &mask);
  double resultsSeconds = secondsSince(start);
  info.parameters = job.parameters;
  info.options = job.options;
  info.mask = job.mask.path();
  info.image1 = name1;
  info.image2 = name2;
  info.timing = {
      {"read_s", readSeconds}, {"analysis_s", analysisSeconds}, {"validation_s", resultsSeconds}};
  const OutputData data{results, info, im1, job.plot};
  std::vector<PairOutput> outputs;
  for (Format f : job.formats)
    outputs.push_back({pair.stem + extensionOf(f), formatInfo(f).render(data)});
  if (products) {
    report.counts = results.counts;
    report.rows = results.rows;
    report.cols = results.cols;
    if (wantsPictures(job))
      report.colourRange = plotColourRange(results, job.plot);
    if (!job.hdf5.empty())
      products->frame = gridLayersOf(results, runSettingsText(info));
    if (job.collectFields)
      products->field = statsField(results);
    products->report = std::move(report);
  }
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
  prepareOutputDirectory(job.outDir);
  if (!job.hdf5.empty()) {
    OutputSet::checkTarget(job.hdf5);
    if (job.hdf5Times.size() != job.pairs.size())
      throw std::invalid_argument("runBatch: one HDF5 time per pair");
  }

  // The parent never loads the extension: each worker loads its own after the fork.
  interrupt::install(nullptr);

  BatchOutcome out;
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

  // Pictures share the first pair's colours unless a range is given: the first pair that runs
  // goes alone, and the others take its range.
  BatchJob shared = job;
  const bool firstAlone = wantsPictures(job) && !job.plot.range && todo.size() > 1;
  std::unique_ptr<SequenceFile> sequence;
  if (!job.hdf5.empty())
    sequence = std::make_unique<SequenceFile>(job);
  // A skipped pair has no frame to give: the file goes on without it.
  if (sequence)
    for (std::size_t k = 0; k < job.pairs.size(); ++k)
      if (out.skipped[k])
        sequence->finished(k, std::nullopt);

  out.results.resize(job.pairs.size());
  // Pairs that finished but whose report or field did not arrive whole: failed.
  std::vector<std::pair<std::size_t, std::string>> uncollected;
  auto runPhase = [&](std::size_t first, std::size_t count, int jobs) {
    std::unique_ptr<Analyzer> workerAnalyzer;
    std::function<TaskResult(std::size_t)> work = [&](std::size_t t) {
      return runPair(shared, shared.pairs[todo[first + t]], workerAnalyzer);
    };
    PoolOptions options;
    options.jobs = jobs;
    options.hooks = hooks;
    options.childInit = [] { interrupt::install(breakCheckFlag()); };
    options.onResult = [&](std::size_t t, const TaskResult& r) {
      const std::size_t pair = todo[first + t];
      if (r.status == TaskResult::Status::Interrupted)
        return;
      std::optional<PairReport> report;
      std::optional<GridLayers> frame;
      if (r.status == TaskResult::Status::Ok) {
        try {
          std::optional<Field> field;
          report = decodeReport(r.payload, frame, field);
          if (job.collectFields && events.onField) {
            if (!field)
              throw IoError("a worker's report of its pair lacks its field");
            events.onField(pair, *field);
          }
        } catch (const ProgramError& e) {
          uncollected.emplace_back(pair, formatReport(e));
          if (sequence)
            sequence->finished(pair, std::nullopt);
          if (events.onPair)
            events.onPair(pair, {TaskResult::Status::Failed, uncollected.back().second, {}},
                          nullptr);
          return;
        }
        for (Status s : kAllStatuses)
          out.counts.n[statusCode(s)] += report->counts[s];
        if (first == 0 && firstAlone && report->colourRange)
          shared.plot.range = report->colourRange;
      }
      if (sequence)
        sequence->finished(pair, std::move(frame));
      if (events.onPair)
        events.onPair(pair, r, report ? &*report : nullptr);
    };
    options.onTick = events.onTick;
    // A worker that was killed cannot clear its staging directory; its parent does.
    options.onWorkerExit = [&](pid_t pid, int status) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        OutputSet::removeLeftovers(job.outDir, pid);
    };
    PoolOutcome pool;
    // A stop while the existing outputs were looked at starts no worker.
    if (interrupt::requested()) {
      pool.results.resize(count);
      pool.interrupted = true;
      pool.signal = interrupt::signal();
    } else {
      pool = runPool(count, work, options);
    }
    for (std::size_t t = 0; t < count; ++t)
      out.results[todo[first + t]] = std::move(pool.results[t]);
    out.interrupted = out.interrupted || pool.interrupted;
    if (pool.signal)
      out.signal = pool.signal;
    if (out.startFailure.empty())
      out.startFailure = std::move(pool.startFailure);
    out.workers = std::max(out.workers, pool.workers);
  };
  if (firstAlone) {
    runPhase(0, 1, 1);
    if (!out.interrupted && out.startFailure.empty())
      runPhase(1, todo.size() - 1, job.jobs);
  } else {
    runPhase(0, todo.size(), job.jobs);
  }
  if (sequence)
    sequence->close(out);
  for (auto& [k, report] : uncollected)
    out.results[k] = TaskResult{TaskResult::Status::Failed, report, {}};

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
