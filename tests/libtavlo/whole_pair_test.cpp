// A pair on its way to the analysis without the extension: the shared images, reading and
// checking the pair, its plan, the field in the coordinates of the image as read, and the bytes
// between the processes.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/npy.hpp"
#include "libtavlo/whole.hpp"
#include "libtavlo/wire.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo {
namespace {

// Pixel (r, c) holds r * 1000 + c + base.
Image numbered(int rows, int cols, double base = 0) {
  Image im;
  im.rows = rows;
  im.cols = cols;
  // Pixels are pushed row by row, so (r, c) sits at index r * cols + c. With at most 1000 columns
  // every value is distinct, and a swapped row and column shows up as a wrong number.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      im.pixels.push_back(r * 1000 + c + base);
  return im;
}

void writeNpy(const std::filesystem::path& path, const Image& im) {
  const int64_t shape[] = {im.rows, im.cols};
  testing::writeFile(path, encodeNpy(shape, im.pixels));
}

// The order matters: both images are stored before seal(), because after it the memory no longer
// takes writes.
TEST(SharedImages, HoldTheRegionsColumnMajorAndReachAnotherHolderSealed) {
  const Image a = numbered(30, 50), b = numbered(30, 50, 0.5);
  SharedImages s = SharedImages::create(4, 3);
  // The crop's corner counts from 1: row 11, column 21 is the zero-based pixel (10, 20), and the
  // region covers 4 rows and 3 columns.
  const FrameCrop crop{true, 11, 21, 4, 3};
  s.store(0, a, crop);
  s.store(1, b, crop);
  s.seal();
  // Column-major: element r + 4 c is pixel (10 + r, 20 + c).
  const StridedImage v = s.view(0);
  ASSERT_EQ(v.pixels.size(), 12u);
  EXPECT_EQ(v.pixels[0], 10020);
  EXPECT_EQ(v.pixels[1], 11020);
  EXPECT_EQ(v.pixels[4], 10021);
  // Element 11 is 3 + 4 * 2, so row 10 + 3 and column 20 + 2, which holds 13022.
  EXPECT_EQ(v.pixels[11], 13022);
  EXPECT_EQ(s.view(1).pixels[11], 13022.5);
  EXPECT_EQ(s.image(0).pixels, cropImage(a, crop, "a").pixels);

  // Another holder of the descriptor sees the same pixels and cannot change them.
  SharedImages other = SharedImages::attach(UniqueFd(::dup(s.fd())), 4, 3);
  // dup gives attach a separate descriptor for the same memory, so s keeps its own.
  EXPECT_EQ(other.image(1).pixels, cropImage(b, crop, "b").pixels);
  const double x = 1;
  EXPECT_EQ(::pwrite(other.fd(), &x, sizeof x, 0), -1);
  EXPECT_EQ(errno, EPERM);
  // Two 4 x 3 images of doubles take 192 bytes. Shrinking the file to 8 would make reads through
  // an existing mapping fault.
  EXPECT_EQ(::ftruncate(other.fd(), 8), -1);
  // A shared writable mapping would change the pixels without any write call, so it has to be
  // refused as well.
  EXPECT_EQ(::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, other.fd(), 0), MAP_FAILED);
}

TEST(SharedImages, AttachRefusesAFileThatIsNotASealedPairOfThatSize) {
  SharedImages sealed = SharedImages::create(4, 3);
  sealed.seal();
  // A 3 x 4 pair would take as many bytes as the 4 x 3 one. The extra column makes the sizes
  // really differ.
  EXPECT_THROW(SharedImages::attach(UniqueFd(::dup(sealed.fd())), 3, 4 + 1), IoError);
  SharedImages open = SharedImages::create(4, 3);
  // The size is right here; only the seal is absent.
  EXPECT_THROW(SharedImages::attach(UniqueFd(::dup(open.fd())), 4, 3), IoError);
  EXPECT_THROW(SharedImages::attach(UniqueFd(::open("/dev/null", O_RDONLY)), 4, 3), IoError);
}

// The scratch directory belongs to this struct, so a test keeps it alive for as long as it uses
// the returned paths.
struct PairFiles {
  testing::ScratchDir dir;
  std::filesystem::path add(const std::string& name, const Image& im) {
    writeNpy(dir / name, im);
    return dir / name;
  }
};

TEST(LoadPair, BothImagesOrTheSameRegionOfBoth) {
  PairFiles f;
  const auto a = f.add("a.npy", numbered(600, 700)), b = f.add("b.npy", numbered(600, 700, 0.25));
  const LoadedPair whole = loadPair(a, b, {}, {});
  EXPECT_EQ(whole.images.rows(), 600);
  EXPECT_EQ(whole.images.cols(), 700);
  EXPECT_EQ(whole.imageRows, 600);
  EXPECT_FALSE(whole.cropped);
  // An uncut pair still carries a region, one that starts at 1 and so adds no offset to
  // coordinates.
  EXPECT_EQ(whole.region.row, 1);
  // The last element in column-major order is row 599, column 699: 599 * 1000 + 699, plus the 0.25
  // that marks the second image.
  EXPECT_EQ(whole.images.view(1).pixels[600 * 699 + 599], 599699.25);

  // A second image of another size is fine when the crop fits it too.
  const auto c = f.add("c.npy", numbered(500, 650, 0.25));
  // The region spans rows 101 to 400 and columns 11 to 610, inside both 600 x 700 and 500 x 650.
  const LoadedPair region = loadPair(a, c, {true, 101, 11, 300, 600}, {});
  EXPECT_TRUE(region.cropped);
  EXPECT_EQ(region.images.rows(), 300);
  EXPECT_EQ(region.images.cols(), 600);
  // The recorded image size is that of the first image, not of the smaller second one.
  EXPECT_EQ(region.imageRows, 600);
  EXPECT_EQ(region.imageCols, 700);
  EXPECT_EQ(region.images.view(0).pixels[0], 100010);
  // The region's last pixel is zero-based row 100 + 299 and column 10 + 599, hence 399609 plus
  // 0.25.
  EXPECT_EQ(region.images.view(1).pixels[300 * 600 - 1], 399609.25);
}

TEST(LoadPair, SizesThatDifferAndCropsThatDoNotFitAreRefusedInPlainWords) {
  PairFiles f;
  // Both images have 420000 pixels, so comparing pixel counts alone would not tell them apart.
  const auto a = f.add("a.npy", numbered(600, 700)), b = f.add("b.npy", numbered(700, 600));
  try {
    loadPair(a, b, {}, {});
    ADD_FAILURE() << "accepted";
  } catch (const UsageError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("differ in size"), std::string::npos) << m;
    EXPECT_NE(m.find("a.npy' is 600 x 700"), std::string::npos) << m;
    EXPECT_NE(m.find("b.npy' is 700 x 600"), std::string::npos) << m;
  }
  try {
    // 650 rows fit b but not a, so the message has to name a.npy. A crop that does not fit is an
    // IoError, while differing sizes without a crop are a UsageError.
    loadPair(a, b, {true, 1, 1, 650, 100}, {});
    ADD_FAILURE() << "accepted";
  } catch (const IoError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("a.npy"), std::string::npos) << m;
    EXPECT_NE(m.find("650 x 100 region at row 1, column 1 does not fit"), std::string::npos) << m;
  }
  EXPECT_THROW(loadPair(a, b, {true, 1, 1, 600, 650}, {}), IoError); // fits a, not b
  EXPECT_THROW(loadPair(a, f.dir / "none.npy", {}, {}), IoError);
}

TEST(PlanPair, FramesDirectOtherSizesTiledTooSmallRefused) {
  Parameters p;
  EXPECT_TRUE(planPair(kFrameRows, kFrameCols, p).direct);
  EXPECT_EQ(planPair(kFrameRows, kFrameCols, p).count(), 1u);
  const PairPlan big = planPair(2304, 1720, p);
  EXPECT_FALSE(big.direct);
  EXPECT_EQ(big.count(), 18u);
  EXPECT_EQ(planPair(48, 48, p).count(), 1u);
  // One short side is enough for refusal: 47 fails next to 48 in either position, and 2000 columns
  // do not make up for 20 rows.
  for (auto [rows, cols] : {std::pair{47, 48}, std::pair{48, 47}, std::pair{20, 2000}}) {
    try {
      planPair(rows, cols, p);
      ADD_FAILURE() << rows << " x " << cols << " accepted";
    } catch (const UsageError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("too small for windows of 32 x 32"), std::string::npos) << m;
      EXPECT_NE(m.find("at least 48 x 48"), std::string::npos) << m;
    }
  }
  Parameters stuck = p;
  // This overlap is refused for a tiled size but accepted for the frame size below, so planPair
  // judges it only when it has to tile.
  stuck.overlap_x = 1;
  EXPECT_THROW(planPair(1000, 1000, stuck), UsageError);
  // A frame-sized image leaves the settings to the analysis, as for any frame.
  EXPECT_TRUE(planPair(kFrameRows, kFrameCols, stuck).direct);
}

TEST(WholeField, CentresInTheImageAsReadAndFlagsOnlyWhenNeeded) {
  TiledField t{{24.5, 40.5}, {24.5}, {0.5, NAN}, {1, NAN}, {0, 1}};
  const Field f = wholeField(t, {true, 11, 21, 100, 200});
  // xi runs along the rows and takes the row offset: 24.5 + (11 - 1) = 34.5. yi takes the column
  // offset: 24.5 + (21 - 1) = 44.5.
  EXPECT_EQ(f.xi(), (std::vector<double>{34.5, 50.5}));
  EXPECT_EQ(f.yi(), (std::vector<double>{44.5}));
  const Layer* flags = f.find(kNotComputedLayer);
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags->values, (std::vector<double>{0, 1}));
  EXPECT_EQ(f.layers().size(), 3u);

  // With no flag set the layer is left out altogether, so a reader of the field must expect find()
  // to return null.
  t.notComputed = {0, 0};
  const Field uncut = wholeField(t, {false, 1, 1, 100, 200});
  EXPECT_EQ(uncut.xi(), (std::vector<double>{24.5, 40.5}));
  EXPECT_EQ(uncut.find(kNotComputedLayer), nullptr);
  EXPECT_EQ(uncut.layers().size(), 2u);
}

TEST(Wire, FieldsAndErrorsTravelWholeAndShortMessagesAreRefused) {
  TiledField t{{1.5, 2.5}, {3.5}, {0.25, NAN}, {-1, 2}, {0, 1}};
  const TiledField back = decodeTiledField(encodeTiledField(t));
  EXPECT_EQ(back.xi, t.xi);
  EXPECT_EQ(back.iv, t.iv);
  // NaN is unequal to itself, so comparing the whole iu vector would fail even after a perfect
  // round trip.
  EXPECT_TRUE(std::isnan(back.iu[1]));
  EXPECT_EQ(back.notComputed, t.notComputed);
  const std::string bytes = encodeTiledField(t);
  for (std::size_t n : {std::size_t{0}, std::size_t{7}, bytes.size() - 1})
    EXPECT_THROW(decodeTiledField(std::string_view(bytes).substr(0, n)), IoError) << n;
  // A length beyond the message is refused before anything is allocated for it.
  EXPECT_THROW(wire::Reader(wire::Writer().put<uint64_t>(1ull << 60).take()).array<double>(),
               IoError);
  // Layers that do not fit the grid.
  t.iu.push_back(1);
  // The grid has 2 x 1 points and iu now has three values. Encoding lets that through; the decoder
  // is what checks it.
  EXPECT_THROW(decodeTiledField(encodeTiledField(t)), IoError);

  const TaskReply analysis =
      failureReply(AnalysisError("A:b", "it broke", {"  at Tavlo (line 1)"}));
  EXPECT_EQ(analysis.result.status, TaskResult::Status::Failed);
  EXPECT_EQ(analysis.result.message, "tavlo: error: the analysis failed: it broke\n  error "
                                     "identifier: A:b\n  at Tavlo (line 1)\n");
  // Without this flag the test would pass silently if rethrowFailure returned instead of throwing.
  bool thrown = false;
  try {
    rethrowFailure(analysis);
  } catch (const AnalysisError& e) {
    thrown = true;
    // The rebuilt error must format to the same report, so identifier, message and frames all have
    // to survive the trip.
    EXPECT_EQ(formatReport(e), analysis.result.message);
  }
  EXPECT_TRUE(thrown);
  EXPECT_THROW(rethrowFailure(failureReply(UsageError("bad"))), UsageError);
  EXPECT_EQ(failureReply(Interrupted(SIGTERM)).result.status, TaskResult::Status::Interrupted);
  // A failed reply that holds nothing but a message still has to throw, and it comes back as an
  // IoError.
  EXPECT_THROW(rethrowFailure(TaskReply{{TaskResult::Status::Failed, "died"}, {}, {}}), IoError);
}

} // namespace
} // namespace tavlo
