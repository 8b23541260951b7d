// Helpers shared by the program's tests: scratch directories and image files written with
// OpenImageIO.
#pragma once

#include <OpenImageIO/imageio.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavlo::testing {

// A fresh directory removed at the end of the test.
class ScratchDir {
public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string("tavlo-") + (info ? info->name() : "test") + "-" + std::to_string(::getpid());
    for (char& c : name)
      if (c == '/')
        c = '_';
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Every entry of the directory (names), hidden ones included.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(path_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

private:
  std::filesystem::path path_;
};

// Writes one page per entry of `pages`, each of interleaved samples of `type`.
template <class T>
void writePages(const std::filesystem::path& path, int width, int height, int channels,
                OIIO::TypeDesc type, const std::vector<std::vector<T>>& pages) {
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out) << OIIO::geterror();
  OIIO::ImageSpec spec(width, height, channels, type);
  const int n = static_cast<int>(pages.size());
  for (int p = 0; p < n; ++p) {
    bool ok = p == 0 ? (n == 1 ? out->open(path.string(), spec)
                               : out->open(path.string(), n, std::vector(n, spec).data()))
                     : out->open(path.string(), spec, OIIO::ImageOutput::AppendSubimage);
    ASSERT_TRUE(ok) << out->geterror();
    ASSERT_TRUE(out->write_image(type, pages[p].data())) << out->geterror();
  }
  ASSERT_TRUE(out->close());
}

// Writes interleaved samples of `type`; every page gets the same pixels.
template <class T>
void writeImage(const std::filesystem::path& path, int width, int height, int channels,
                OIIO::TypeDesc type, const std::vector<T>& samples, int pages = 1) {
  writePages(path, width, height, channels, type, std::vector<std::vector<T>>(pages, samples));
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

} // namespace tavlo::testing
