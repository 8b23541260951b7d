/*
 * Checks that readImage turns image files of several formats into rows and columns of doubles, and
 * that cropImage cuts the region it is asked for. The reading tests write their files into a
 * ScratchDir, read them back and compare the pixels with the values that were written. Messages
 * from the reader go through a callback into one list shared by the tests, so a test that examines
 * the list must clear it before the read. Input that cannot be used has to end in an IoError, and
 * the reading tests also check the wording of its message.
 */
#include <gtest/gtest.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/frame.hpp"
#include "libtavlo/image.hpp"
#include "libtavlo/npy.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo {
namespace {

using testing::ScratchDir;
using testing::writeImage;

// A 5 x 4 (rows x columns) ramp whose values need the full range of each sample type.
std::vector<double> ramp(double top) {
  // Rounding down leaves whole numbers, so integer files can hold them exactly. For top 255, k = 3
  // gives 40 (from 40.26) and k = 19 gives 255 itself.
  std::vector<double> v(20);
  for (int k = 0; k < 20; ++k)
    v[static_cast<std::size_t>(k)] = std::floor(top * k / 19);
  return v;
}

// Converts element by element. A value outside T's range has no defined result when S is floating
// point, so callers pass only values that fit.
template <class T, class S> std::vector<T> cast(const std::vector<S>& v) {
  return std::vector<T>(v.begin(), v.end());
}

// Shared by the tests and only ever appended to by collect, so it still holds earlier notes until
// a test clears it.
std::vector<std::string> notes;
void collect(const std::string& n) {
  notes.push_back(n);
}

// The start of the file name selects the sample type to write, and the extension selects the
// format.
struct GreyCase {
  const char* file;
  double top; // largest value
};

TEST(ReadImage, GreyFilesKeepTheirIntegerAndFloatValues) {
  ScratchDir dir;
  const GreyCase cases[] = {{"u8.png", 255}, {"u16.png", 65535},  {"u16.tif", 65535},
                            {"u8.bmp", 255}, {"f32.tif", 1234.5}, {"f64.tif", 1e6 + 0.25},
                            {"u8.pgm", 255}, {"u16.pgm", 65535}};
  // The library's PNM writer only writes 8 bits, so the 16-bit PGM is written here by hand
  // (binary, big-endian samples, maxval 65535).
  auto writePgm16 = [](const std::filesystem::path& p, const std::vector<double>& v) {
    // The PNM header gives the width before the height, so 4 columns and 5 rows are written as "4
    // 5".
    std::string bytes = "P5\n4 5\n65535\n";
    for (double x : v) {
      auto s = static_cast<uint16_t>(x);
      // The high byte goes first: 3449, the second ramp value for 65535, is 0x0D79 and is written
      // as 0D 79.
      bytes += static_cast<char>(s >> 8);
      bytes += static_cast<char>(s & 0xff);
    }
    testing::writeFile(p, bytes);
  };
  for (const GreyCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::string name = c.file;
    std::vector<double> values = ramp(c.top);
    // rfind with position 0 can match only at the start of the name, which makes it a prefix test.
    if (name.rfind("f", 0) == 0)
      values[3] = c.top + 0.5; // a fraction that only a float file keeps
    auto path = dir / name;
    // The order of the branches matters: u16.pgm must be caught before the general u16 prefix, or
    // it would go to the library's writer. What falls through to the end is f64.tif.
    if (name.rfind("u8", 0) == 0)
      writeImage(path, 4, 5, 1, OIIO::TypeDesc::UINT8, cast<uint8_t>(values));
    else if (name == "u16.pgm")
      writePgm16(path, values);
    else if (name.rfind("u16", 0) == 0)
      writeImage(path, 4, 5, 1, OIIO::TypeDesc::UINT16, cast<uint16_t>(values));
    else if (name.rfind("f32", 0) == 0)
      writeImage(path, 4, 5, 1, OIIO::TypeDesc::FLOAT, cast<float>(values));
    else
      writeImage(path, 4, 5, 1, OIIO::TypeDesc::DOUBLE, values);
    notes.clear();
    Image im = readImage(path, collect);
    EXPECT_EQ(im.rows, 5);
    EXPECT_EQ(im.cols, 4);
    // A 32-bit file can hold only what survives the conversion to float, so the expected values
    // take the same trip through float and back.
    if (name.rfind("f32", 0) == 0)
      EXPECT_EQ(im.pixels, cast<double>(cast<float>(values)));
    else
      EXPECT_EQ(im.pixels, values);
    EXPECT_TRUE(notes.empty());
  }
}

// The pure red, green and blue pixels each isolate one weight, and the fourth mixes all three:
// 2.99 + 11.74 + 3.42 = 18.15. There must be one note for the whole image, not one per pixel.
TEST(ReadImage, ColourBecomesLumaWithANote) {
  ScratchDir dir;
  std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  writeImage(dir / "rgb.png", 2, 2, 3, OIIO::TypeDesc::UINT8, rgb);
  notes.clear();
  Image im = readImage(dir / "rgb.png", collect);
  ASSERT_EQ(im.pixels.size(), 4u);
  EXPECT_DOUBLE_EQ(im.pixels[0], 0.299 * 255);
  EXPECT_DOUBLE_EQ(im.pixels[1], 0.587 * 255);
  EXPECT_DOUBLE_EQ(im.pixels[2], 0.114 * 255);
  EXPECT_DOUBLE_EQ(im.pixels[3], lumaBT601(10, 20, 30));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("0.299, 0.587, 0.114"), std::string::npos);
}

// Comparing the whole pixel vector also checks its size: 20 samples from one page, not 60 from
// three.
TEST(ReadImage, MultiPageTiffGivesTheFirstPageWithANote) {
  ScratchDir dir;
  std::vector<uint16_t> page = cast<uint16_t>(ramp(60000));
  writeImage(dir / "pages.tif", 4, 5, 1, OIIO::TypeDesc::UINT16, page, 3);
  notes.clear();
  Image im = readImage(dir / "pages.tif", collect);
  EXPECT_EQ(im.pixels, cast<double>(page));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("more than one page"), std::string::npos);
}

TEST(ReadImage, NpyImagesMustBeTwoDimensional) {
  ScratchDir dir;
  // All three shapes hold six elements, so the data always matches and only the number of
  // dimensions can cause a refusal. The cube is refused even though its last extent is 1.
  const int64_t flat[] = {6}, cube[] = {2, 3, 1}, plane[] = {2, 3};
  std::vector<double> data = {1, 2, 3, 4, 5, 6};
  testing::writeFile(dir / "plane.npy", encodeNpy(plane, data));
  Image im = readImage(dir / "plane.npy", collect);
  EXPECT_EQ(im.rows, 2);
  EXPECT_EQ(im.cols, 3);
  EXPECT_EQ(im.pixels, data);
  for (std::span<const int64_t> shape :
       {std::span<const int64_t>(flat), std::span<const int64_t>(cube)}) {
    testing::writeFile(dir / "bad.npy", encodeNpy(shape, data));
    // Catching by hand rather than with EXPECT_THROW gives access to the message. An exception of
    // another type escapes and fails the test.
    try {
      readImage(dir / "bad.npy", collect);
      ADD_FAILURE() << "accepted a " << shape.size() << "-D array";
    } catch (const IoError& e) {
      EXPECT_NE(std::string(e.what()).find("2-D"), std::string::npos) << e.what();
    }
  }
}

TEST(ReadImage, UnreadableFilesAreIoErrors) {
  ScratchDir dir;
  std::vector<uint8_t> pixels(64 * 64, 100);
  for (std::size_t k = 0; k < pixels.size(); ++k)
    pixels[k] = static_cast<uint8_t>(k * 7);
  writeImage(dir / "whole.png", 64, 64, 1, OIIO::TypeDesc::UINT8, pixels);
  writeImage(dir / "whole.tif", 64, 64, 1, OIIO::TypeDesc::UINT8, pixels);
  std::string png = testing::readFile(dir / "whole.png");
  std::string tif = testing::readFile(dir / "whole.tif");
  // The cut copies keep their opening bytes, so they still start like real PNG and TIFF files,
  // while garbage.png has no valid signature at all.
  testing::writeFile(dir / "cut.png", png.substr(0, png.size() / 2));
  testing::writeFile(dir / "cut.tif", tif.substr(0, tif.size() / 3));
  testing::writeFile(dir / "garbage.png", std::string(500, 'x'));
  std::filesystem::create_directory(dir / "folder.png");
  // The message must contain both the expected phrase and the file name, so that a user can tell
  // which file failed and why.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"missing.png", "no such file"},
               {"cut.png", "cannot read"},
               {"cut.tif", "cannot read"},
               {"garbage.png", "cannot read"},
               {"folder.png", "directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      readImage(dir / c.name, collect);
      ADD_FAILURE() << "accepted";
    } catch (const IoError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
    }
  }
}

TEST(CropImage, TakesTheRegionAtTheOneBasedCorner) {
  Image big;
  big.rows = 500;
  big.cols = 700;
  big.pixels.resize(500 * 700);
  // Each pixel spells out its own position: columns stay below 1000, so 481699 can only be row
  // 481, column 699, counted from zero.
  for (int r = 0; r < 500; ++r)
    for (int c = 0; c < 700; ++c)
      big.pixels[static_cast<std::size_t>(r) * 700 + c] = r * 1000 + c;
  // Without a size the crop takes a full frame. Corner (3, 61) counts from one, so the region
  // starts at zero-based row 2, column 60.
  Image f = cropImage(big, {true, 3, 61}, "big");
  ASSERT_EQ(f.rows, kFrameRows);
  ASSERT_EQ(f.cols, kFrameCols);
  EXPECT_EQ(f.at(0, 0), 2 * 1000 + 60);
  EXPECT_EQ(f.at(479, 639), 481 * 1000 + 699);
  Image small = cropImage(big, {true, 500, 7, 1, 3}, "big");
  ASSERT_EQ(small.rows, 1);
  ASSERT_EQ(small.cols, 3);
  EXPECT_EQ(small.pixels, (std::vector<double>{499006, 499007, 499008}));
  EXPECT_EQ(cropImage(big, {}, "big").pixels, big.pixels); // not enabled: all of it

  // The cases sit on both sides of each limit. With the default 480 x 640 frame, row 21 ends at 20
  // + 480 = 500 and just fits, while row 22 would need 501 rows. Column 61 ends at 700 in the same
  // way. A corner of 0 and a height of 0 are refused too.
  struct Region {
    FrameCrop crop;
    bool fits;
  } regions[] = {{{true, 1, 1}, true},
                 {{true, 21, 61}, true},
                 {{true, 22, 1}, false},
                 {{true, 1, 62}, false},
                 {{true, 0, 1}, false},
                 {{true, 1, 1, 500, 700}, true},
                 {{true, 2, 1, 500, 700}, false},
                 {{true, 1, 1, 500, 701}, false},
                 {{true, 500, 700, 1, 1}, true},
                 {{true, 1, 1, 0, 5}, false}};
  for (const Region& c : regions) {
    SCOPED_TRACE(std::to_string(c.crop.row) + "," + std::to_string(c.crop.col) + "," +
                 std::to_string(c.crop.rows) + "," + std::to_string(c.crop.cols));
    if (c.fits)
      EXPECT_NO_THROW(cropImage(big, c.crop, "big"));
    else
      EXPECT_THROW(cropImage(big, c.crop, "big"), IoError);
  }
}

} // namespace
} // namespace tavlo
