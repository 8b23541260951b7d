// tavlo batch: many frame pairs in worker processes.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

#include "app/commands.hpp"
#include "app/extension.hpp"
#include "app/interrupt.hpp"
#include "app/pool.hpp"
#include "app/progress.hpp"

namespace tavlo {
namespace {

struct Pair {
  std::filesystem::path first, second;
  std::string stem; // names the pair's outputs
};

std::string pairLabel(const Pair& p) {
  return p.first.filename().string() + " + " + p.second.filename().string();
}

// One pair, in a worker: the worker's own extension is loaded on its first pair.
TaskResult runPair(const Pair& pair, const AnalysisSettings& settings,
                   const std::vector<Format>& formats, const std::filesystem::path& outDir,
                   std::unique_ptr<Analyzer>& analyzer) {
  try {
    auto start = std::chrono::steady_clock::now();
    Image im1 = loadFrame(pair.first, settings);
    Image im2 = loadFrame(pair.second, settings);
    double readSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!analyzer)
      analyzer = std::make_unique<Analyzer>(extensionPath());
    start = std::chrono::steady_clock::now();
    Field field = analyzer->analyze(im1, im2, settings.parameters);
    double analysisSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RunInfo info;
    info.parameters = settings.parameters;
    info.image1 = pair.first.string();
    info.image2 = pair.second.string();
    info.timing = {{"read_s", readSeconds}, {"analysis_s", analysisSeconds}};
    // A pair whose analysis has finished writes its whole set even after Ctrl-C: the set is
    // small, and this way every output present belongs to a complete set.
    OutputSet set;
    for (Format f : formats)
      stageOutput(set, f, outDir / (pair.stem + extensionOf(f)), field, info, im1);
    set.commit();
    return {};
  } catch (const Interrupted&) {
    return {TaskResult::Status::Interrupted, {}};
  } catch (const ProgramError& e) {
    return {TaskResult::Status::Failed, formatReport(e)};
  }
}

} // namespace

int runBatch(const BatchCommand& c) {
  AnalysisSettings settings = parseAnalysisOptions(c.options);
  Pairing pairing = parsePairing(c.pairing);
  std::vector<Format> formats = parseFormats(c.formats);
  if (!c.frames.empty() && !c.list.empty())
    throw UsageError("give the frames either on the command line or with --list, not both");
  std::vector<std::filesystem::path> frames;
  if (!c.list.empty())
    frames = readFrameList(c.list);
  else
    frames.assign(c.frames.begin(), c.frames.end());
  auto pairIndices = makePairs(frames.size(), pairing);
  if (pairIndices.empty())
    throw UsageError("a batch needs at least two frames; got " + std::to_string(frames.size()));
  int jobs = c.jobs;
  if (jobs < 0)
    throw UsageError("--jobs: " + std::to_string(jobs) + " is not a number of processes");
  if (jobs == 0)
    jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  std::vector<Pair> pairs;
  std::map<std::string, std::string> stems;
  for (auto [a, b] : pairIndices) {
    Pair p{frames[a], frames[b], frames[a].stem().string()};
    auto [it, fresh] = stems.emplace(p.stem, frames[a].string());
    if (!fresh)
      throw UsageError("two pairs would write outputs named '" + p.stem + "'",
                       {"from the frames " + it->second + " and " + frames[a].string()});
    pairs.push_back(std::move(p));
  }

  std::filesystem::path outDir = c.outDir;
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec || !std::filesystem::is_directory(outDir))
    throw IoError("cannot create the output directory '" + outDir.string() + "'",
                  {ec ? ec.message() : "a file of that name is in the way"});
  OutputSet::checkTarget(outDir / "probe");

  // The parent never loads the extension: each worker loads its own after the fork.
  interrupt::install(nullptr);
  std::unique_ptr<Analyzer> workerAnalyzer;
  std::function<TaskResult(std::size_t)> work = [&](std::size_t k) {
    return runPair(pairs[k], settings, formats, outDir, workerAnalyzer);
  };
  Progress progress(pairs.size(), ::isatty(STDERR_FILENO) != 0);
  PoolOptions options;
  options.jobs = jobs;
  options.childInit = [] { interrupt::install(breakCheckFlag()); };
  options.onResult = [&](std::size_t k, const TaskResult& r) {
    if (r.status != TaskResult::Status::Interrupted)
      progress.finished(pairLabel(pairs[k]), r.status == TaskResult::Status::Ok, r.message);
  };
  options.onTick = [&] { progress.tick(); };
  PoolOutcome outcome = runPool(pairs.size(), work, options);
  progress.close();

  std::size_t done = 0, failed = 0, stopped = 0;
  std::vector<std::string> failures;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const auto& r = outcome.results[k];
    if (!r || r->status == TaskResult::Status::Interrupted)
      ++stopped;
    else if (r->status == TaskResult::Status::Ok)
      ++done;
    else {
      ++failed;
      std::string first = r->message.substr(0, r->message.find('\n'));
      failures.push_back(pairLabel(pairs[k]) + ": " + first);
    }
  }
  double seconds = progress.elapsedSeconds();
  std::printf("batch: %zu pairs: %zu done, %zu failed", pairs.size(), done, failed);
  if (stopped)
    std::printf(", %zu not done", stopped);
  std::printf(" in %s (%.2f pairs/s with %d job%s); outputs in %s\n",
              formatDuration(seconds).c_str(), seconds > 0 ? done / seconds : 0.0,
              std::min<int>(jobs, static_cast<int>(pairs.size())), jobs == 1 ? "" : "s",
              outDir.string().c_str());
  for (const std::string& f : failures)
    std::printf("  failed: %s\n", f.c_str());
  if (outcome.interrupted) {
    std::fflush(stdout);
    std::fprintf(stderr, "tavlo: interrupted; the %zu finished pairs have complete outputs\n",
                 done);
    return kExitInterrupted;
  }
  return failed ? kExitFailed : kExitOk;
}

} // namespace tavlo
