#include "libtavlo/batch.hpp"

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
#include "libtavlo/interrupt.hpp"
#include "libtavlo/option_error.hpp"
#include "libtavlo/outputs.hpp"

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

std::string encodeReport(const PairReport& r, const GridLayers* frame) {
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
  return w.take();
}

PairReport decodeReport(std::string_view bytes, std::optional<GridLayers>& frame) {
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
    PairReport report;
    const NoteSink note = [&](const std::string& n) { report.notes.push_back(n); };
    auto start = std::chrono::steady_clock::now();
    Image im1 = loadFrame(pair.first, job.crop, note);
    Image im2 = loadFrame(pair.second, job.crop, note);
    double readSeconds = secondsSince(start);
    checkImagePair(job.parameters, im1, im2, pair.first.string(), pair.second.string());
    PixelMask mask;
    if (!job.mask.empty())
      mask = job.mask.forImages(im1.rows, im1.cols);
    if (!analyzer)
      analyzer = std::make_unique<Analyzer>(job.extension);
    start = std::chrono::steady_clock::now();
    Field field = analyzer->analyze(im1, im2, job.parameters);
    double analysisSeconds = secondsSince(start);
    start = std::chrono::steady_clock::now();
    Results results = computeResults(field, im1, im2, job.parameters, job.options,
                                     job.mask.empty() ? nullptr : &mask);
    double resultsSeconds = secondsSince(start);
    RunInfo info;
    info.parameters = job.parameters;
    info.options = job.options;
    info.mask = job.mask.path();
    info.image1 = pair.first.string();
    info.image2 = pair.second.string();
    info.timing = {
        {"read_s", readSeconds}, {"analysis_s", analysisSeconds}, {"validation_s", resultsSeconds}};
    // A pair whose analysis has finished writes its whole set even after a stop request: the
    // set is small, and this way every output present belongs to a complete set.
    OutputSet set;
    const OutputData data{results, info, im1, job.plot};
    for (Format f : job.formats)
      stageOutput(set, f, job.outDir / (pair.stem + extensionOf(f)), data);
    set.commit();

    report.counts = results.counts;
    report.rows = results.rows;
    report.cols = results.cols;
    if (wantsPictures(job))
      report.colourRange = plotColourRange(results, job.plot);
    std::optional<GridLayers> frame;
    if (!job.hdf5.empty())
      frame = gridLayersOf(results, runSettingsText(info));
    return {TaskResult::Status::Ok, {}, encodeReport(report, frame ? &*frame : nullptr)};
  } catch (const Interrupted&) {
    return {TaskResult::Status::Interrupted, {}};
  } catch (const ProgramError& e) {
    return {TaskResult::Status::Failed, formatReport(e)};
  } catch (const OptionError& e) {
    return {TaskResult::Status::Failed, formatReport(UsageError(e.what()))};
  }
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

BatchOutcome runBatch(const BatchJob& job, const BatchEvents& events, const PoolHooks& hooks) {
  std::error_code ec;
  std::filesystem::create_directories(job.outDir, ec);
  if (ec || !std::filesystem::is_directory(job.outDir))
    throw IoError("cannot create the output directory '" + job.outDir.string() + "'",
                  {ec ? ec.message() : "a file of that name is in the way"});
  OutputSet::checkTarget(job.outDir / "probe");
  if (!job.hdf5.empty()) {
    OutputSet::checkTarget(job.hdf5);
    if (job.hdf5Times.size() != job.pairs.size())
      throw std::invalid_argument("runBatch: one HDF5 time per pair");
  }

  // The parent never loads the extension: each worker loads its own after the fork.
  interrupt::install(nullptr);
  // Pictures share the first pair's colours unless a range is given: that pair runs alone
  // first, and the others take its range.
  BatchJob shared = job;
  const bool firstAlone = wantsPictures(job) && !job.plot.range && job.pairs.size() > 1;
  std::unique_ptr<SequenceFile> sequence;
  if (!job.hdf5.empty())
    sequence = std::make_unique<SequenceFile>(job);

  BatchOutcome out;
  out.results.resize(job.pairs.size());
  auto runPhase = [&](std::size_t first, std::size_t count, int jobs) {
    std::unique_ptr<Analyzer> workerAnalyzer;
    std::function<TaskResult(std::size_t)> work = [&](std::size_t k) {
      return runPair(shared, shared.pairs[first + k], workerAnalyzer);
    };
    PoolOptions options;
    options.jobs = jobs;
    options.hooks = hooks;
    options.childInit = [] { interrupt::install(breakCheckFlag()); };
    options.onResult = [&](std::size_t k, const TaskResult& r) {
      const std::size_t pair = first + k;
      if (r.status == TaskResult::Status::Interrupted)
        return;
      std::optional<PairReport> report;
      std::optional<GridLayers> frame;
      if (r.status == TaskResult::Status::Ok) {
        report = decodeReport(r.payload, frame);
        for (Status s : kAllStatuses)
          out.counts.n[statusCode(s)] += report->counts[s];
        if (pair == 0 && firstAlone && report->colourRange)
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
    PoolOutcome pool = runPool(count, work, options);
    for (std::size_t k = 0; k < count; ++k)
      out.results[first + k] = std::move(pool.results[k]);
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
      runPhase(1, job.pairs.size() - 1, job.jobs);
  } else {
    runPhase(0, job.pairs.size(), job.jobs);
  }
  if (sequence)
    sequence->close(out);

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
