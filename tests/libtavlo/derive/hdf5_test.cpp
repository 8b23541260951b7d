// The HDF5 sequence writer, read back with h5py: layout, units, attributes and values of a
// 20-frame file; a file left by a writer that was never closed; refused frames and paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "libtavlo/derive/derived.hpp"
#include "libtavlo/derive/hdf5_sequence.hpp"
#include "tests/libtavlo/derive/raw_field.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRows = 4;
constexpr std::size_t kCols = 5;

// The layers of frame k: a uniform shift of (0.1 k, -0.05 k) px in mm/s, window (1, 2) rejected,
// vorticity, and an integer status k % 3.
tavlo::GridLayers frameLayers(int k) {
  tavlo::test::RawField raw = tavlo::test::rawField(kRows, kCols, [k](double, double) {
    return std::pair{0.1 * k, -0.05 * k};
  });
  raw.iu[raw.at(1, 2)] = NAN;
  raw.iv[raw.at(1, 2)] = NAN;
  tavlo::Units u;
  u.length = "mm";
  u.lengthPerPixel = 0.08;
  u.timeStep = 0.002;
  const tavlo::UserField f = tavlo::toUserGrid(raw.view(), {u});
  tavlo::GridLayers g =
      tavlo::fieldLayers(f, tavlo::deriveFields(f, {true, false, false, false, false}));
  g.ints.push_back({"status", "", std::vector<std::int32_t>(kRows * kCols, k % 3)});
  g.metadata.emplace_back("window", "32x32");
  return g;
}

// Frames 0 .. count - 1, named "pair 0001" on, 2 ms apart.
void appendFrames(tavlo::Hdf5Sequence& w, int count) {
  for (int k = 0; k < count; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "pair %04d", k + 1);
    w.append(name, k * 0.002, frameLayers(k));
  }
}

class Hdf5Sequence : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavlo-hdf5-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the h5py check on `file`; its report, empty when everything is right.
  std::string check(const fs::path& file, int frames) {
    const fs::path out = dir_ / "check.txt";
    const std::string args[] = {TAVLO_PYTHON,          TAVLO_HDF5_CHECK_SCRIPT,
                                file.string(),         std::to_string(frames),
                                std::to_string(kRows), std::to_string(kCols)};
    std::vector<char*> argv;
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      return std::string("cannot run ") + TAVLO_PYTHON;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      return text.str();
    }
    return "check failed (status " + std::to_string(status) + "):\n" + text.str();
  }

  fs::path dir_;
};

TEST_F(Hdf5Sequence, TwentyFramesReadBackWithH5py) {
  const fs::path file = dir_ / "run.h5";
  tavlo::Hdf5Sequence w(file.string(), frameLayers(0), "s");
  appendFrames(w, 20);
  EXPECT_EQ(w.frames(), 20u);
  w.close();
  EXPECT_EQ(check(file, 20), "");
}

// Each frame is flushed as it is appended: a writer destroyed without close (a run that ended
// early) leaves every frame it took.
TEST_F(Hdf5Sequence, FramesSurviveAWriterThatWasNotClosed) {
  const fs::path file = dir_ / "early.h5";
  {
    tavlo::Hdf5Sequence w(file.string(), frameLayers(0), "s");
    appendFrames(w, 3);
  }
  EXPECT_EQ(check(file, 3), "");
}

TEST_F(Hdf5Sequence, RefusesFramesOfAnotherLayoutAndUnwritablePaths) {
  const fs::path file = dir_ / "strict.h5";
  tavlo::Hdf5Sequence w(file.string(), frameLayers(0), "s");
  w.append("pair 0001", 0.0, frameLayers(0));

  tavlo::GridLayers moved = frameLayers(1);
  moved.x.values[0] += 1.0;
  EXPECT_THROW(w.append("moved", 0.002, moved), std::invalid_argument);
  tavlo::GridLayers fewer = frameLayers(1);
  fewer.ints.clear();
  EXPECT_THROW(w.append("fewer", 0.002, fewer), std::invalid_argument);
  tavlo::GridLayers renamed = frameLayers(1);
  renamed.reals[0].unit = "px";
  EXPECT_THROW(w.append("renamed", 0.002, renamed), std::invalid_argument);
  EXPECT_EQ(w.frames(), 1u);
  w.append("pair 0002", 0.002, frameLayers(1));
  w.close();
  EXPECT_THROW(w.append("closed", 0.004, frameLayers(2)), std::logic_error);
  EXPECT_EQ(check(file, 2), "");

  const std::string missing = (dir_ / "no such folder" / "run.h5").string();
  try {
    tavlo::Hdf5Sequence bad(missing, frameLayers(0), "s");
    ADD_FAILURE() << "created " << missing;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
}

} // namespace
