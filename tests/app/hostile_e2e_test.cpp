// The program against hostile inputs and hard stops: memory bombs, special files, damaged
// images, outputs that would replace inputs, stop signals at random moments and killed
// workers.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "libtavlo/npy.hpp"
#include "libtavlo/synth.hpp"
#include "tests/app/run_program.hpp"
#include "tests/shell/elf_reader.hpp"
#include "tests/support/hostile_files.hpp"

namespace tavlo {
namespace {

using testing::run;
using testing::RunResult;
using testing::ScratchDir;

using testing::args;
using testing::kProgram;
using testing::writeNpy;

ImagePair particles(uint64_t seed = 3) {
  VortexDrift motion;
  motion.driftU = 0.7;
  motion.driftV = -0.4;
  ParticleSettings s;
  s.seed = seed;
  ImagePair p = renderParticlePair(motion, s);
  for (Image* im : {&p.first, &p.second})
    for (double& v : im->pixels)
      v = std::round(std::clamp(v * 100, 0.0, 255.0));
  return p;
}

// Every entry of a directory tree with its size and a hash of its content: two snapshots are
// equal only when nothing was created, removed or changed.
std::map<std::string, std::pair<std::uintmax_t, std::size_t>> snapshot(const ScratchDir& dir) {
  std::map<std::string, std::pair<std::uintmax_t, std::size_t>> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = std::filesystem::relative(e.path(), dir.path()).string();
    if (name == ".stdout" || name == ".stderr")
      continue;
    if (e.is_symlink() || !e.is_regular_file()) {
      out[name] = {0, 0};
      continue;
    }
    out[name] = {e.file_size(), std::hash<std::string>{}(testing::readFile(e.path()))};
  }
  return out;
}

std::vector<std::string> hiddenEntries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.' && name != ".stdout" && name != ".stderr")
      out.push_back(name);
  }
  return out;
}

// Ends the test process if a run hangs (a reader blocked on a FIFO never returns); the bound
// only detects a hang and is far above any run's length.
class HangGuard {
public:
  HangGuard() { ::alarm(300); }
  ~HangGuard() { ::alarm(0); }
};

// ---- memory bombs ----

// Each bomb is refused from its header: exit 1 naming the file and the limit or the
// shortfall, and the whole program stays far below the memory the header declares.
TEST(HostileInput, BombsAreRefusedWithinTwoHundredMegabytes) {
  ScratchDir dir;
  testing::writeBombs(dir.path());
  HangGuard guard;
  for (const testing::BombCase& c : testing::kBombs) {
    SCOPED_TRACE(c.name);
    RunResult r = run(args({"analyze", c.name, c.name, "-o", "f.csv"}), dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_LT(r.maxRssKb, 200 * 1024) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "f.csv"));
  }
  // The limit is the user's to raise: above it the shortfall shows instead.
  RunResult raised =
      run(args({"analyze", "huge.npy", "huge.npy", "--max-pixels", "20G"}), dir.path());
  EXPECT_EQ(raised.status, 1);
  EXPECT_NE(raised.err.find("truncated"), std::string::npos) << raised.err;
}

// ---- special files ----

TEST(HostileInput, SpecialFilesAreRefusedWithoutBlocking) {
  ScratchDir dir;
  writeNpy(dir / "a.npy", particles().first);
  ASSERT_EQ(::mkfifo((dir / "f.npy").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "f.tif").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "list.txt").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "z.tif");
  std::filesystem::create_symlink("/dev/zero", dir / "z.npy");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* expected;
  } cases[] = {
      {"fifoNpy", {"analyze", "f.npy", "a.npy"}, "'f.npy': it is a FIFO"},
      {"fifoTif", {"analyze", "a.npy", "f.tif"}, "'f.tif': it is a FIFO"},
      {"zeroTif", {"analyze", "z.tif", "a.npy"}, "'z.tif': it is a character device"},
      {"zeroNpy", {"analyze", "a.npy", "z.npy"}, "'z.npy': it is a character device"},
      {"fifoList", {"batch", "--list", "list.txt"}, "frame list 'list.txt': it is a FIFO"},
      {"zeroList", {"batch", "--list", "/dev/zero"}, "'/dev/zero': it is a character device"},
      {"framesFromZero", {"batch", "z.npy", "a.npy", "--jobs", "1", "-o", "out"}, "z.npy"},
  };
  HangGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> a{kProgram};
    a.insert(a.end(), c.arguments.begin(), c.arguments.end());
    RunResult r = run(a, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE((r.err + r.out).find(c.expected), std::string::npos) << r.err << r.out;
    EXPECT_LT(r.maxRssKb, 200 * 1024);
  }
}

// ---- damaged images ----

TEST(HostileInput, TruncatedImagesFailUnlessAllowedAndThenSayItInTheJson) {
  ScratchDir dir;
  ImagePair p = particles();
  std::vector<uint8_t> first(p.first.pixels.begin(), p.first.pixels.end());
  writeNpy(dir / "b.npy", p.second);
  for (const char* ext : {".jpg", ".png", ".tif"}) {
    SCOPED_TRACE(ext);
    const std::string whole = std::string("whole") + ext, cut = std::string("cut") + ext;
    testing::writeImage(dir / whole, p.first.cols, p.first.rows, 1, OIIO::TypeDesc::UINT8, first);
    const std::string bytes = testing::readFile(dir / whole);
    testing::writeFile(dir / cut, bytes.substr(0, bytes.size() * 2 / 3));

    RunResult refused = run(args({"analyze", cut, "b.npy", "-o", "f.json"}), dir.path());
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("cannot read '" + cut + "': the image data is corrupt or truncated"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--allow-damaged"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "f.json"));

    RunResult allowed =
        run(args({"analyze", cut, "b.npy", "--allow-damaged", "-o", "f.json"}), dir.path());
    ASSERT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_NE(allowed.err.find("tavlo: note: '" + cut + "' is damaged"), std::string::npos)
        << allowed.err;
    auto j = nlohmann::json::parse(testing::readFile(dir / "f.json"));
    ASSERT_TRUE(j.contains("damaged")) << j.dump();
    EXPECT_TRUE(j["damaged"].contains("first"));
    EXPECT_FALSE(j["damaged"].contains("second"));
    std::filesystem::remove(dir / "f.json");

    RunResult intact = run(args({"analyze", whole, "b.npy", "-o", "f.json"}), dir.path());
    ASSERT_EQ(intact.status, 0) << intact.err;
    EXPECT_FALSE(nlohmann::json::parse(testing::readFile(dir / "f.json")).contains("damaged"));
    std::filesystem::remove(dir / "f.json");
  }
}

// A batch of frames larger than one analysis frame: each pair is read by one worker and
// finished by another, and the damage of a frame read although damaged reaches its outputs.
TEST(HostileInput, ABatchCarriesTheDamageOfATiledPairToItsOutputs) {
  ScratchDir dir;
  std::vector<std::string> frames;
  for (int k = 0; k < 3; ++k) {
    ParticleSettings settings;
    settings.seed = static_cast<uint64_t>(k + 1);
    const ImagePair p = renderParticlePair(VortexDrift{}, settings, 600, 800);
    std::vector<uint8_t> samples(p.first.pixels.size());
    std::transform(p.first.pixels.begin(), p.first.pixels.end(), samples.begin(),
                   [](double v) { return static_cast<uint8_t>(std::clamp(v * 100, 0.0, 255.0)); });
    frames.push_back("frame_" + std::to_string(k) + ".png");
    testing::writeImage(dir / frames.back(), 800, 600, 1, OIIO::TypeDesc::UINT8, samples);
  }
  const std::string bytes = testing::readFile(dir / frames[1]);
  testing::writeFile(dir / frames[1], bytes.substr(0, bytes.size() * 2 / 3));
  auto command = [&](const std::string& out, bool allow) {
    std::vector<std::string> a = args({"batch", "--jobs", "2", "-o", out, "--format", "json"});
    a.insert(a.end(), frames.begin(), frames.end());
    if (allow)
      a.push_back("--allow-damaged");
    return a;
  };

  RunResult refused = run(command("refused", false), dir.path());
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.out.find("2 pairs: 0 done, 2 failed"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("the image data is corrupt or truncated"), std::string::npos)
      << refused.out;

  RunResult allowed = run(command("allowed", true), dir.path());
  ASSERT_EQ(allowed.status, 0) << allowed.err << allowed.out;
  const auto first = nlohmann::json::parse(testing::readFile(dir / "allowed" / "frame_0.json"));
  const auto second = nlohmann::json::parse(testing::readFile(dir / "allowed" / "frame_1.json"));
  ASSERT_TRUE(first.contains("damaged")) << first.dump();
  ASSERT_TRUE(second.contains("damaged")) << second.dump();
  EXPECT_EQ(first["damaged"].size(), 1u);
  EXPECT_TRUE(first["damaged"].contains("second"));
  EXPECT_EQ(second["damaged"].size(), 1u);
  EXPECT_TRUE(second["damaged"].contains("first"));
  // The tiles cover the whole frame: more windows than one analysis frame holds.
  EXPECT_GT(first["rows"].get<std::size_t>() * first["cols"].get<std::size_t>(), 29u * 39u);
}

// ---- outputs that would replace inputs or each other ----

struct OverwriteCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* expected;
};

TEST(HostileInput, NoOutputReplacesAnInputOrAnotherOutput) {
  ScratchDir dir;
  ImagePair p = particles();
  writeNpy(dir / "a.npy", p.first);
  writeNpy(dir / "b.npy", p.second);
  std::vector<uint8_t> second(p.second.pixels.begin(), p.second.pixels.end());
  testing::writeImage(dir / "b.png", p.second.cols, p.second.rows, 1, OIIO::TypeDesc::UINT8,
                      second);
  for (const char* f : {"frame_0.png", "frame_1.png", "frame_2.png"})
    std::filesystem::copy_file(dir / "b.png", dir / f);
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory(dir / "out");
  std::filesystem::create_directory_symlink("out", dir / "outlink");
  std::filesystem::create_directory_symlink(".", dir / "here");
  std::filesystem::create_symlink("a.npy", dir / "link.npy");
  std::filesystem::create_hard_link(dir / "b.npy", dir / "hard.npy");
  testing::writeFile(dir / "a.csv", "a.npy\nb.npy\n");
  const OverwriteCase cases[] = {
      {"outputIsIm1",
       {"analyze", "a.npy", "b.npy", "-o", "a.npy"},
       "-o 'a.npy' would overwrite the input IM1"},
      {"otherSpelling", {"analyze", "a.npy", "b.npy", "-o", "./sub/../b.npy"}, "the input IM2"},
      {"symbolicLink", {"analyze", "a.npy", "b.npy", "-o", "link.npy"}, "the input IM1"},
      {"hardLink", {"analyze", "a.npy", "b.npy", "-o", "hard.npy"}, "the input IM2"},
      {"plot", {"analyze", "a.npy", "b.png", "--plot", "b.png"}, "--plot 'b.png' would overwrite"},
      {"coverage", {"analyze", "a.npy", "b.npy", "--coverage", "a.npy"}, "--coverage 'a.npy'"},
      {"sameOutputTwice",
       {"analyze", "a.npy", "b.npy", "-o", "f.csv", "-o", "f.csv"},
       "are the same file"},
      {"outputAndCoverage",
       {"analyze", "a.npy", "b.npy", "-o", "s.json", "--coverage", "./s.json"},
       "the outputs -o 's.json' and --coverage './s.json' are the same file"},
      {"throughALinkedDirectory",
       {"analyze", "a.npy", "b.npy", "-o", "out/f.csv", "--plot", "x.png", "-o", "outlink/f.csv"},
       "are the same file"},
      {"batchPlotsOverFrames",
       {"batch", "frame_0.png", "frame_1.png", "frame_2.png", "-o", ".", "--format", "csv,png"},
       "--format png './frame_0.png' would overwrite the input frame 'frame_0.png'"},
      {"batchNpyOverFrames",
       {"batch", "a.npy", "b.npy", "-o", ".", "--format", "npy"},
       "the input frame 'a.npy'"},
      {"batchThroughALinkedDirectory",
       {"batch", "frame_0.png", "frame_1.png", "-o", "here", "--format", "png"},
       "the input frame"},
      {"batchOverTheList",
       {"batch", "--list", "a.csv", "-o", ".", "--format", "csv"},
       "would overwrite the input --list 'a.csv'"},
  };
  for (const OverwriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = snapshot(dir);
    std::vector<std::string> a{kProgram};
    a.insert(a.end(), c.arguments.begin(), c.arguments.end());
    RunResult r = run(a, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir), before);
  }
  // The same names are fine once they no longer meet.
  RunResult fine = run(
      args({"analyze", "a.npy", "b.png", "-o", "f.csv", "--plot", "f.png", "--coverage", "f.json"}),
      dir.path());
  EXPECT_EQ(fine.status, 0) << fine.err;
}

// ---- stops at random moments ----

// Stop signals at random moments of runs writing five outputs: every run ends either complete
// (status 0, all five outputs) or stopped (the signal's status, none of them), and no run
// leaves a staged or temporary file behind.
TEST(HardStops, RandomSignalsLeaveCompleteOutputsOrNoneAndNoTemporaryFile) {
  ScratchDir dir;
  ImagePair p = particles();
  writeNpy(dir / "a.npy", p.first);
  writeNpy(dir / "b.npy", p.second);
  const std::vector<std::string> outputs = {"f.csv", "f.json", "f.npy", "f.vtk", "f.png"};
  auto command = [&] {
    return args({"analyze", "../a.npy", "../b.npy", "--window", "64", "--overlap", "0", "-o",
                 "f.csv", "-o", "f.json", "-o", "f.npy", "-o", "f.vtk", "--plot", "f.png"});
  };
  // How long an undisturbed run takes here and now: the signals fall anywhere in it.
  std::filesystem::create_directory(dir / "probe");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run(command(), dir / "probe").status, 0);
  const auto span = std::chrono::steady_clock::now() - t0;

  struct Storm {
    int signal, runs;
  } storms[] = {{SIGTERM, 100}, {SIGHUP, 30}};
  std::mt19937_64 random(20240611);
  constexpr int kLanes = 4; // runs at once, each in a directory of its own
  for (const Storm& storm : storms) {
    int stopped = 0, finished = 0;
    for (int first = 0; first < storm.runs; first += kLanes) {
      std::vector<std::unique_ptr<testing::Running>> lanes;
      std::vector<std::filesystem::path> where;
      for (int k = first; k < std::min(storm.runs, first + kLanes); ++k) {
        where.push_back(dir / ("run" + std::to_string(storm.signal) + "-" + std::to_string(k)));
        std::filesystem::create_directory(where.back());
        lanes.push_back(std::make_unique<testing::Running>(command(), where.back()));
      }
      std::vector<std::chrono::steady_clock::duration> delays;
      for (std::size_t k = 0; k < lanes.size(); ++k)
        delays.push_back(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            span * std::uniform_real_distribution<double>(0.0, 1.1)(random)));
      const auto start = std::chrono::steady_clock::now();
      std::vector<std::size_t> order(lanes.size());
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](auto x, auto y) { return delays[x] < delays[y]; });
      for (std::size_t k : order) {
        std::this_thread::sleep_until(start + delays[k]);
        lanes[k]->signal(storm.signal);
      }
      for (std::size_t k = 0; k < lanes.size(); ++k) {
        RunResult r = lanes[k]->wait();
        SCOPED_TRACE(where[k].filename().string());
        std::size_t present = 0;
        for (const std::string& o : outputs)
          present += std::filesystem::exists(where[k] / o);
        if (r.status == 0) {
          ++finished;
          EXPECT_EQ(present, outputs.size());
        } else {
          ++stopped;
          EXPECT_EQ(r.status, 128 + storm.signal) << r.err;
          EXPECT_EQ(present, 0u);
        }
        EXPECT_TRUE(hiddenEntries(where[k]).empty())
            << ::testing::PrintToString(hiddenEntries(where[k]));
      }
    }
    // Most signals land inside a run; a test whose signals all came too late shows nothing.
    EXPECT_GT(stopped, storm.runs / 2) << "finished " << finished;
  }
}

// Workers killed while they write: the batch goes on, the dead workers' pairs fail, and the
// staging directories they left are removed by the parent.
TEST(HardStops, AKilledWorkersStagedFilesAreRemovedByTheParent) {
  ScratchDir dir;
  std::vector<std::string> a = args({"batch", "--jobs", "2", "-o", "out", "--window", "64",
                                     "--overlap", "0", "--format", "csv,json,npy,vtk,png"});
  for (int k = 0; k < 8; ++k) {
    ImagePair p = particles(static_cast<uint64_t>(k + 10));
    writeNpy(dir / ("frame_" + std::to_string(k) + ".npy"), p.first);
    a.push_back("frame_" + std::to_string(k) + ".npy");
  }
  std::filesystem::create_directory(dir / "out");
  testing::Running running(a, dir.path());
  std::set<pid_t> killed;
  auto batchRunning = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(running.pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid == 0;
  };
  // A worker's staging directory is ".tavlo-PID-XXXXXX": kill that worker while it is there.
  HangGuard guard;
  while (killed.size() < 3 && batchRunning()) {
    for (const std::string& name : hiddenEntries(dir / "out")) {
      if (name.rfind(".tavlo-", 0) != 0)
        continue;
      const pid_t worker = std::stoi(name.substr(7));
      if (worker != running.pid() && !killed.count(worker) && ::kill(worker, SIGKILL) == 0)
        killed.insert(worker);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  RunResult r = running.wait();
  ASSERT_FALSE(killed.empty()) << "no worker was caught writing";
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("the worker process died (signal 9)"), std::string::npos) << r.out;
  EXPECT_TRUE(hiddenEntries(dir / "out").empty())
      << ::testing::PrintToString(hiddenEntries(dir / "out"));
}

// Without a process to spare the module image is compiled in the program itself (it has been
// checked against its recorded digest), and the run succeeds.
TEST(HardStops, WithoutAProcessToSpareTheImageIsCompiledInProcess) {
  ScratchDir dir;
  ImagePair p = particles();
  writeNpy(dir / "a.npy", p.first);
  writeNpy(dir / "b.npy", p.second);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  for (const char* f : {"a.npy", "b.npy"})
    std::filesystem::permissions(dir / f, std::filesystem::perms::all);
  ::setenv("TAVLO_JIT_CACHE", "off", 1);
  RunResult r = testing::runWithoutNewProcesses(
      args({"analyze", "a.npy", "b.npy", "--window", "64", "--overlap", "0", "-o", "f.csv"}),
      dir.path());
  ::unsetenv("TAVLO_JIT_CACHE");
  ASSERT_NE(r.status, testing::kCouldNotLimit) << "could not limit the processes of the test";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "f.csv"));
}

// ---- damaged extensions ----

// Runs every command, a few at a time, each with its own environment addition.
std::vector<RunResult> runAll(const std::vector<std::vector<std::string>>& commands,
                              const std::filesystem::path& cwd,
                              const std::vector<std::string>& environment) {
  constexpr std::size_t kLanes = 4;
  std::vector<RunResult> results;
  for (std::size_t first = 0; first < commands.size(); first += kLanes) {
    std::vector<std::unique_ptr<testing::Running>> lanes;
    for (std::size_t k = first; k < std::min(commands.size(), first + kLanes); ++k)
      lanes.push_back(std::make_unique<testing::Running>(
          commands[k], cwd / ("lane" + std::to_string(k - first)), std::vector{environment[k]}));
    for (auto& lane : lanes)
      results.push_back(lane->wait());
  }
  return results;
}

// Truncated copies of the extension and copies with one bit flipped in the embedded image,
// its length header or its checksum record: each run fails with exit 1 and a clear message,
// none crashes, and no changed image is compiled or run (the cache stays empty, no output).
TEST(DamagedExtension, IsAnErrorNeverACrashAndNeverRuns) {
  ScratchDir dir;
  ImagePair p = particles();
  writeNpy(dir / "a.npy", p.first);
  writeNpy(dir / "b.npy", p.second);
  for (int k = 0; k < 4; ++k)
    std::filesystem::create_directory(dir / ("lane" + std::to_string(k)));
  const std::filesystem::path original =
      std::filesystem::path(kProgram).parent_path() / "Tavlo.plgl64";
  const std::string bytes = testing::readFile(original);
  const elftest::ElfFile elf(original.string());
  // The extension finds the host libraries relative to its own directory.
  std::filesystem::create_directory_symlink(original.parent_path() / "host", dir / "host");
  const auto image = elf.section(".LLVMBC");
  const auto record = elf.section(".LLVMBC.sum");
  ASSERT_TRUE(image && record);
  const std::filesystem::path cache = dir / "cache";

  std::vector<std::string> copies;
  // Cut anywhere: inside the ELF header, the program headers, the code, the image, the
  // section headers, and one byte short.
  for (std::size_t cut : {std::size_t{0}, std::size_t{16}, std::size_t{200}, bytes.size() / 10,
                          static_cast<std::size_t>(image->offset + image->size / 2),
                          bytes.size() - 200, bytes.size() - 1}) {
    copies.push_back("cut" + std::to_string(cut) + ".plgl64");
    testing::writeFile(dir / copies.back(), bytes.substr(0, cut));
  }
  const std::size_t truncated = copies.size();
  std::mt19937_64 random(7);
  const uint64_t span = image->size + record->size;
  for (int k = 0; k < 100; ++k) {
    uint64_t at = std::uniform_int_distribution<uint64_t>(0, span - 1)(random);
    at = at < image->size ? image->offset + at : record->offset + (at - image->size);
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ (1 << (random() % 8)));
    copies.push_back("flip" + std::to_string(k) + ".plgl64");
    testing::writeFile(dir / copies.back(), flipped);
  }
  // And one flip in each field outside the image itself: a digit and the padding of the
  // length header, the record's tag, its length and its digest.
  for (uint64_t at : {image->offset, image->offset + 8, record->offset, record->offset + 8,
                      record->offset + 16}) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
    copies.push_back("field" + std::to_string(at) + ".plgl64");
    testing::writeFile(dir / copies.back(), flipped);
  }
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> environment;
  for (const std::string& c : copies) {
    commands.push_back(args({"analyze", "../a.npy", "../b.npy", "-o", c + ".csv"}));
    environment.push_back("TAVLO_EXTENSION=" + (dir / c).string());
  }
  ::setenv("TAVLO_JIT_CACHE", cache.c_str(), 1);
  HangGuard guard;
  const std::vector<RunResult> results = runAll(commands, dir.path(), environment);
  ::unsetenv("TAVLO_JIT_CACHE");
  for (std::size_t k = 0; k < copies.size(); ++k) {
    SCOPED_TRACE(copies[k]);
    const RunResult& r = results[k];
    EXPECT_EQ(r.status, 1) << r.err;
    // A cut file is refused by the loader, a changed image by the extension's first call.
    EXPECT_NE(r.err.find(k < truncated ? "tavlo: error: cannot load the analysis extension"
                                       : "the embedded module image could not be loaded: "),
              std::string::npos)
        << r.err;
    if (k < truncated)
      EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("LLVM ERROR"), std::string::npos) << r.err;
    for (int lane = 0; lane < 4; ++lane)
      EXPECT_FALSE(
          std::filesystem::exists(dir / ("lane" + std::to_string(lane)) / (copies[k] + ".csv")));
  }
  // Nothing was compiled: a changed image is refused before the compiler sees it.
  EXPECT_TRUE(!std::filesystem::exists(cache) || std::filesystem::is_empty(cache));
  // The intact extension, through the same path, works.
  ::setenv("TAVLO_JIT_CACHE", cache.c_str(), 1);
  RunResult intact = run(args({"analyze", "a.npy", "b.npy", "-o", "f.csv"}), dir.path(),
                         {"TAVLO_EXTENSION=" + original.string()});
  ::unsetenv("TAVLO_JIT_CACHE");
  EXPECT_EQ(intact.status, 0) << intact.err;
}

} // namespace
} // namespace tavlo
