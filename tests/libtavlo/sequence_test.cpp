#include <gtest/gtest.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/sequence.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo {
namespace {

TEST(MakePairs, SequentialAndConsecutive) {
  using P = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(makePairs(4, Pairing::Sequential), (P{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_EQ(makePairs(5, Pairing::Consecutive), (P{{0, 1}, {2, 3}}));
  EXPECT_EQ(makePairs(4, Pairing::Consecutive), (P{{0, 1}, {2, 3}}));
  EXPECT_EQ(makePairs(1, Pairing::Sequential), P{});
  EXPECT_EQ(makePairs(0, Pairing::Consecutive), P{});
  EXPECT_EQ(makePairs(20, Pairing::Sequential).size(), 19u);
}

TEST(ReadFrameList, SkipsCommentsAndResolvesRelativePaths) {
  testing::ScratchDir dir;
  testing::writeFile(dir / "list.txt", "# frames\nf1.tif\n\n  sub/f2.tif  \n/abs/f3.tif\n");
  auto frames = readFrameList(dir / "list.txt");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], dir / "f1.tif");
  EXPECT_EQ(frames[1], dir / "sub/f2.tif");
  EXPECT_EQ(frames[2], std::filesystem::path("/abs/f3.tif"));
  EXPECT_THROW(readFrameList(dir / "none.txt"), IoError);
}

TEST(PairFrames, NamesEachPairAfterItsFirstFrameAndRefusesClashingNames) {
  std::vector<std::filesystem::path> frames{"a/f1.tif", "a/f2.tif", "a/f3.tif"};
  std::vector<FramePair> pairs = pairFrames(frames, Pairing::Sequential);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].first, "a/f2.tif");
  EXPECT_EQ(pairs[1].second, "a/f3.tif");
  EXPECT_EQ(pairs[1].stem, "f2");
  EXPECT_EQ(pairLabel(pairs[0]), "f1.tif + f2.tif");
  // The same file name in two directories would write the same outputs.
  try {
    pairFrames({"a/f1.tif", "b/f1.tif", "c/f9.tif"}, Pairing::Sequential);
    ADD_FAILURE() << "no error";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("'f1'"), std::string::npos) << e.what();
  }
  EXPECT_THROW(pairFrames({"only.tif"}, Pairing::Sequential), UsageError);
}

} // namespace
} // namespace tavlo
