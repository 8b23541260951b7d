// Inputs meant to hurt: special files where an image, a list or a mask is expected, headers
// that declare more than the file holds or the limit allows, damaged images, and no
// descriptor left to open a file with.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/image.hpp"
#include "libtavlo/npy.hpp"
#include "libtavlo/option_error.hpp"
#include "libtavlo/pnm.hpp"
#include "libtavlo/sequence.hpp"
#include "libtavlo/validation/mask.hpp"
#include "tests/support/hostile_files.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo {
namespace {

using testing::ScratchDir;

void ignoreNote(const std::string&) {}

// Fails the test (by ending the process) if the body hangs: a reader blocked on a FIFO
// never returns on its own. The bound only detects a hang; nothing here is timed.
class HangGuard {
public:
  HangGuard() { ::alarm(120); }
  ~HangGuard() { ::alarm(0); }
};

void expectIoError(const std::function<void()>& f, const std::string& expected,
                   const std::string& name) {
  try {
    f();
    ADD_FAILURE() << "accepted";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  } catch (const OptionError& e) {
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
}

// A FIFO, a device, a directory and a socket under names an image, a list or a mask could
// have; each is refused at once with what it is.
TEST(SpecialFiles, AreRefusedAtOnceWithWhatTheyAre) {
  ScratchDir dir;
  for (const char* fifo : {"f.npy", "f.tif", "f.pgm", "f.txt", "f.json"})
    ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
  for (const char* zero : {"z.npy", "z.tif", "z.txt"})
    std::filesystem::create_symlink("/dev/zero", dir / zero);
  std::filesystem::create_directory(dir / "d.png");
  const std::string socketPath = (dir / "s.tif").string();
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto image = [&](const char* name) {
    return [&dir, name] { readImage(dir / name, ignoreNote); };
  };
  auto list = [&](const char* name) { return [&dir, name] { readFrameList(dir / name); }; };
  auto mask = [&](const char* name) { return [&dir, name] { readPolygonFile(dir / name); }; };
  struct Case {
    const char* name;
    std::function<void()> read;
    const char* expected;
  } cases[] = {
      {"f.npy", image("f.npy"), "FIFO"},
      {"f.tif", image("f.tif"), "FIFO"},
      {"f.pgm", image("f.pgm"), "FIFO"},
      {"z.npy", image("z.npy"), "character device"},
      {"z.tif", image("z.tif"), "character device"},
      {"d.png", image("d.png"), "directory"},
      {"s.tif", image("s.tif"), "socket"},
      {"f.txt", list("f.txt"), "FIFO"},
      {"z.txt", list("z.txt"), "character device"},
      {"f.json", mask("f.json"), "FIFO"},
  };
  HangGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectIoError(c.read, c.expected, c.name);
  }
  ::close(sock);
}

// Headers declaring a size beyond the limit or beyond what the file holds are refused from
// the header alone (the program's test measures the memory this takes).
TEST(Bombs, AreRefusedFromTheirHeadersWithTheLimitOrTheShortfall) {
  ScratchDir dir;
  testing::writeBombs(dir.path());
  for (const testing::BombCase& c : testing::kBombs) {
    SCOPED_TRACE(c.name);
    expectIoError([&] { readImage(dir / c.name, ignoreNote); }, c.expected, c.name);
  }
}

// Samples beyond the ones the header declares are ignored, in a file or in memory.
TEST(Pnm, BytesAfterTheSamplesAreIgnored) {
  const std::string file = "P5 2 2 255\n" + std::string("\1\2\3\4") + std::string(40, '\7');
  Image im = decodePnm(std::as_bytes(std::span(file.data(), file.size())), "extra.pgm", ignoreNote);
  EXPECT_EQ(im.pixels, (std::vector<double>{1, 2, 3, 4}));
  ScratchDir dir;
  testing::writeFile(dir / "extra.pgm", file);
  EXPECT_EQ(readImage(dir / "extra.pgm", ignoreNote).pixels, im.pixels);
}

TEST(PixelLimit, IsTheCallersAndAppliesToEveryReader) {
  ScratchDir dir;
  std::vector<uint8_t> pixels(40 * 30, 7);
  testing::writeImage(dir / "a.png", 40, 30, 1, OIIO::TypeDesc::UINT8, pixels);
  testing::writeImage(dir / "a.tif", 40, 30, 1, OIIO::TypeDesc::UINT8, pixels);
  testing::writeFile(dir / "a.pgm", "P5 40 30 255\n" + std::string(1200, '\7'));
  const int64_t shape[] = {30, 40};
  testing::writeFile(dir / "a.npy", encodeNpy(shape, std::vector<double>(1200, 7)));
  for (const char* name : {"a.png", "a.tif", "a.pgm", "a.npy"}) {
    SCOPED_TRACE(name);
    ReadOptions exact, under;
    exact.maxPixels = 1200;
    under.maxPixels = 1199;
    EXPECT_EQ(readImage(dir / name, ignoreNote, exact).pixels, std::vector<double>(1200, 7));
    expectIoError([&] { readImage(dir / name, ignoreNote, under); },
                  "30 x 40 pixels, more than the limit of 1199 pixels", name);
  }
}

// Truncated files of the compressed formats: refused, naming the file and the decoder's
// complaint; read with allowDamaged, the image carries that complaint.
TEST(DamagedImages, AreRefusedUnlessAllowedAndThenCarryTheDamage) {
  ScratchDir dir;
  std::vector<uint8_t> pixels(64 * 48);
  for (std::size_t k = 0; k < pixels.size(); ++k)
    pixels[k] = static_cast<uint8_t>((k * 37) ^ (k >> 3));
  for (const char* name : {"whole.jpg", "whole.png", "whole.tif"})
    testing::writeImage(dir / name, 64, 48, 1, OIIO::TypeDesc::UINT8, pixels);
  struct Case {
    const char* whole;
    const char* cut;
  } cases[] = {{"whole.jpg", "cut.jpg"}, {"whole.png", "cut.png"}, {"whole.tif", "cut.tif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    const std::string bytes = testing::readFile(dir / c.whole);
    testing::writeFile(dir / c.cut, bytes.substr(0, bytes.size() * 2 / 3));
    EXPECT_TRUE(readImage(dir / c.whole, ignoreNote).damage.empty());
    expectIoError([&] { readImage(dir / c.cut, ignoreNote); }, "corrupt or truncated", c.cut);
    ReadOptions allow;
    allow.allowDamaged = true;
    std::vector<std::string> notes;
    Image im = readImage(
        dir / c.cut, [&](const std::string& n) { notes.push_back(n); }, allow);
    EXPECT_EQ(im.rows, 48);
    EXPECT_EQ(im.cols, 64);
    EXPECT_FALSE(im.damage.empty());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("damaged"), std::string::npos) << notes[0];
    EXPECT_NE(notes[0].find(c.cut), std::string::npos) << notes[0];
  }
}

// With every descriptor in use, the reason is the descriptors, not the file.
TEST(Descriptors, ExhaustedAreReportedAsSuch) {
  ScratchDir dir;
  const int64_t shape[] = {2, 2};
  testing::writeFile(dir / "a.npy", encodeNpy(shape, std::vector<double>(4, 1)));
  testing::writeFile(dir / "list.txt", "a.npy\n");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> held;
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    held.push_back(fd);
  // The errors are read once descriptors are free again: the sanitizers' own checks of a
  // virtual call need one.
  std::exception_ptr imageFailure, listFailure;
  try {
    readImage(dir / "a.npy", ignoreNote);
  } catch (const IoError&) {
    imageFailure = std::current_exception();
  }
  try {
    readFrameList(dir / "list.txt");
  } catch (const IoError&) {
    listFailure = std::current_exception();
  }
  for (int fd : held)
    ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  auto message = [](const std::exception_ptr& failure) -> std::string {
    try {
      if (failure)
        std::rethrow_exception(failure);
    } catch (const IoError& e) {
      return e.what();
    }
    return "no error";
  };
  const std::string imageError = message(imageFailure), listError = message(listFailure);
  EXPECT_NE(imageError.find("'" + (dir / "a.npy").string() + "': too many open files"),
            std::string::npos)
      << imageError;
  EXPECT_NE(listError.find("too many open files"), std::string::npos) << listError;
  EXPECT_EQ(readImage(dir / "a.npy", ignoreNote).pixels, std::vector<double>(4, 1));
}

} // namespace
} // namespace tavlo
