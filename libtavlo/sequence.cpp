#include "libtavlo/sequence.hpp"

#include <map>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"
#include "libtavlo/text.hpp"

namespace tavlo {

std::vector<std::pair<std::size_t, std::size_t>> makePairs(std::size_t frames, Pairing pairing) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::size_t step = pairing == Pairing::Sequential ? 1 : 2;
  for (std::size_t k = 0; k + 1 < frames; k += step)
    pairs.emplace_back(k, k + 1);
  return pairs;
}

std::vector<std::filesystem::path> parseFrameList(std::string_view text,
                                                  const std::filesystem::path& base) {
  std::vector<std::filesystem::path> frames;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string line = trimmed(std::string(text.substr(start, end - start)));
    start = end + 1;
    if (line.empty() || line[0] == '#')
      continue;
    std::filesystem::path p(line);
    frames.push_back(p.is_relative() && !base.empty() ? base / p : p);
  }
  return frames;
}

std::vector<std::filesystem::path> readFrameList(const std::filesystem::path& list) {
  const std::vector<char> text = readFileBytes(list, "the frame list");
  return parseFrameList(std::string_view(text.data(), text.size()), list.parent_path());
}

std::string pairLabel(const FramePair& p) {
  return p.first.filename().string() + " + " + p.second.filename().string();
}

std::vector<FramePair> pairFrames(const std::vector<std::filesystem::path>& frames,
                                  Pairing pairing) {
  auto indices = makePairs(frames.size(), pairing);
  if (indices.empty())
    throw UsageError("a batch needs at least two frames; got " + std::to_string(frames.size()));
  std::vector<FramePair> pairs;
  std::map<std::string, std::string> stems;
  for (auto [a, b] : indices) {
    FramePair p{frames[a], frames[b], frames[a].stem().string()};
    auto [it, fresh] = stems.emplace(p.stem, frames[a].string());
    if (!fresh)
      throw UsageError("two pairs would write outputs named '" + p.stem + "'",
                       {"from the frames " + it->second + " and " + frames[a].string()});
    pairs.push_back(std::move(p));
  }
  return pairs;
}

} // namespace tavlo
