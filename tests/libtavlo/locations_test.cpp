// Companion files: the first searched directory that holds one wins.
#include <gtest/gtest.h>

#include <fstream>

#include "libtavlo/locations.hpp"

namespace tavlo {
namespace {

// The directory list outlives a single test, so the fixture saves it first and puts it back
// afterwards.
class CompanionFiles : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = companionDirectories();
    root_ =
        std::filesystem::temp_directory_path() /
        ("tavlo-locations-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(root_ / "lib" / "tavlo");
  }
  void TearDown() override {
    setCompanionDirectories(saved_);
    std::filesystem::remove_all(root_);
  }
  // Only the file's existence matters here. The temporary stream closes at the end of the
  // statement.
  void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

  std::vector<std::filesystem::path> saved_;
  std::filesystem::path root_;
};

TEST_F(CompanionFiles, TheFirstDirectoryHoldingTheFileWins) {
  // The second directory is spelled with "..", yet the result below has none. Path comparison is
  // textual, so the path must have been normalised.
  setCompanionDirectories({root_ / "bin", root_ / "bin" / ".." / "lib" / "tavlo"});
  // In neither: the first directory's name, for the error message.
  EXPECT_EQ(companionFile("Tavlo.plgl64"), root_ / "bin" / "Tavlo.plgl64");
  touch(root_ / "lib" / "tavlo" / "Tavlo.plgl64");
  EXPECT_EQ(companionFile("Tavlo.plgl64"), root_ / "lib" / "tavlo" / "Tavlo.plgl64");
  // The answer changes once this file exists, so an earlier lookup must not be remembered.
  touch(root_ / "bin" / "Tavlo.plgl64");
  EXPECT_EQ(companionFile("Tavlo.plgl64"), root_ / "bin" / "Tavlo.plgl64");
}

TEST_F(CompanionFiles, WithoutDirectoriesTheProgramsOwn) {
  // An empty list does not stay empty: it falls back to one entry.
  setCompanionDirectories({});
  ASSERT_EQ(companionDirectories().size(), 1u);
  EXPECT_EQ(companionDirectories()[0], programDirectory());
}

} // namespace
} // namespace tavlo
