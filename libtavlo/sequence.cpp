/*
 * Turns a batch request into a checked list of frame pairs, each with the stem its outputs are
 * named after. planSequence() is the way in: a pairs file is parsed line by line, while loose
 * frames are checked, sorted in natural order, counted for images, and then made into one pair per
 * double-frame file or into a flat list for pairFrames(). These routes end in checkPairs(), which
 * rejects self-pairs and clashing output names. Bad input leaves as a UsageError, often with
 * several problems gathered in it; frames merely left out go to the warning sink.
 */
#include "libtavlo/sequence.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <system_error>

#include "libtavlo/errors.hpp"
#include "libtavlo/file_io.hpp"
#include "libtavlo/text.hpp"

namespace tavlo {
namespace {

namespace fs = std::filesystem;

bool isDigit(char c) {
  // The cast matters: std::isdigit is undefined for a negative char, which a non-ASCII byte is
  // where char is signed.
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// -1, 0 or 1; names that differ only in case or in leading zeros compare equal.
int naturalCompare(std::string_view a, std::string_view b) {
  // The two names are walked separately, because digit runs that compare equal can differ in
  // length: "img007" against "img7" ends with i at 6 and j at 4, and the result is 0.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie]))
        ++ie;
      while (je < b.size() && isDigit(b[je]))
        ++je;
      // Leading zeros are passed over but the last digit stays, so a run such as "000" compares as
      // "0" and not as an empty run.
      while (i + 1 < ie && a[i] == '0')
        ++i;
      while (j + 1 < je && b[j] == '0')
        ++j;
      // Without leading zeros the longer run is the larger number, so nothing is converted and no
      // run is too long to compare: "2" against "10" is one digit against two and gives -1. Runs
      // of equal length compare as text.
      if (ie - i != je - j)
        return ie - i < je - j ? -1 : 1;
      if (int c = a.substr(i, ie - i).compare(b.substr(j, je - j)))
        return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[j]));
    if (ca != cb)
      return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // Everything up to the end of one name was equal; the name that ends first sorts first, so "run"
  // comes before "run2".
  if (i < a.size())
    return 1;
  return j < b.size() ? -1 : 0;
}

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// Two spellings of one file ("a.tif", "./a.tif", a link to it).
bool sameFile(const fs::path& a, const fs::path& b) {
  // The textual test needs no file system and also matches paths that do not exist. equivalent()
  // then finds links; an error from it counts as two different files.
  if (a.lexically_normal() == b.lexically_normal())
    return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

bool sameFrame(const FrameRef& a, const FrameRef& b) {
  // Page -1, the file's image, and page 0 count as the same frame.
  return std::max(a.page, 0) == std::max(b.page, 0) && sameFile(a.path, b.path);
}

std::string pageText(const FrameRef& f) {
  return std::string(f.video ? "frame " : "page ") + std::to_string(f.page + 1);
}

// The outputs of a pair are named after one of its frames: a page or video frame adds its
// number, zero-padded so that the outputs sort in the frames' order.
std::string frameStem(const FrameRef& f) {
  std::string stem = f.path.stem().string();
  if (f.page < 0)
    return stem;
  // Page 11 of "clip.avi" gives "clip_0012". A number of four digits or more takes no padding, and
  // the test keeps the unsigned 4 - n.size() from wrapping round.
  std::string n = std::to_string(f.page + 1);
  return stem + "_" + std::string(n.size() < 4 ? 4 - n.size() : 0, '0') + n;
}

// A UsageError with the problems as detail lines (at most ten shown).
[[noreturn]] void throwProblems(const std::string& what, const std::vector<std::string>& problems) {
  // A lone problem goes into the message itself. Callers come here only with at least one.
  if (problems.size() == 1)
    throw UsageError(what + ": " + problems[0]);
  std::vector<std::string> detail(problems.begin(),
                                  problems.begin() + std::min<std::size_t>(problems.size(), 10));
  // With 13 problems the message says 13, ten lines follow, and a last one reads "and 3 more".
  if (problems.size() > 10)
    detail.push_back("and " + std::to_string(problems.size() - 10) + " more");
  throw UsageError(what + ": " + std::to_string(problems.size()) + " problems", detail);
}

// ---- pattern pairing ----

// A name "base<delimiter><token>.ext": where it pairs, which of the two it is, and the base.
struct PatternName {
  // The parts are joined with NUL, which no path contains, so two different sets of parts cannot
  // run together into one key.
  std::string key;  // directory, base, family and extension: equal for the two frames of a pair
  int side = 0;     // 0: A, a or 1; 1: B, b or 2
  std::string base; // the name without delimiter and token: names the outputs
};

// Reads the token from the last character of the stem and looks for a delimiter just before it.
// "run_A.tif" gives side 0 and base "run"; "img0001b.tif" gives side 1 and base "img0001". nullopt
// means that the name takes no part in pattern pairing.
std::optional<PatternName> patternName(const fs::path& path) {
  const std::string stem = path.stem().string();
  if (stem.size() < 2)
    return std::nullopt;
  const char token = stem.back(), before = stem[stem.size() - 2];
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(token)));
  const bool letter = lower == 'a' || lower == 'b';
  const bool digit = token == '1' || token == '2';
  if (!letter && !digit)
    return std::nullopt;
  std::size_t baseLength;
  // Only a letter may follow a digit directly: in "img0012" the final 2 belongs to the number, so
  // that name is not split.
  if (before == '_' || before == '-' || before == '.')
    baseLength = stem.size() - 2;
  else if (letter && isDigit(before))
    baseLength = stem.size() - 1;
  else
    return std::nullopt;
  // A name that is just delimiter and token, such as "_A", would leave the outputs without a name.
  if (baseLength == 0)
    return std::nullopt;
  PatternName n;
  // The key records the token's family but not its case, so "x_a" pairs with "x_B" and not with
  // "x_2".
  n.side = (lower == 'b' || token == '2') ? 1 : 0;
  n.base = stem.substr(0, baseLength);
  // The delimiter belongs to the key: "x_A" pairs with "x_B", not with "x-B".
  n.key = (path.parent_path() / stem.substr(0, stem.size() - 1)).string() + '\0' +
          (letter ? "letter" : "digit") + '\0' + path.extension().string();
  return n;
}

// Groups the frames by key, fills side 0 or 1 of each group, and turns the full groups into pairs.
// The token decides which frame is first, not the input order. A name without token or partner
// only causes a warning, while two frames for one side are an error.
std::vector<FramePair> pairByPattern(const std::vector<FrameRef>& frames, const NoteSink& warn) {
  struct Halves {
    std::optional<FrameRef> side[2];
    std::string base;
  };
  // The map sorts by key, so the order of arrival is kept apart to give the pairs the order of the
  // frames.
  std::vector<std::string> order; // keys in the order their first frame comes
  std::map<std::string, Halves> byKey;
  std::vector<std::string> problems;
  for (const FrameRef& f : frames) {
    if (f.page >= 0)
      throw UsageError("pattern pairing pairs frames by their file names; " + frameLabel(f) +
                       " is one image of a file of several");
    auto name = patternName(f.path);
    if (!name) {
      if (warn)
        warn("'" + f.path.string() + "' has no A/B token at the end of its name and is left out");
      continue;
    }
    auto [it, fresh] = byKey.try_emplace(name->key);
    if (fresh)
      order.push_back(name->key);
    Halves& h = it->second;
    h.base = name->base;
    // The earlier frame keeps its side and the loop goes on, so further clashes are found in the
    // same run.
    if (h.side[name->side])
      problems.push_back(quoted(h.side[name->side]->path) + " and " + quoted(f.path) +
                         " are both the " + (name->side ? "second" : "first") + " frame of '" +
                         name->base + "'");
    else
      h.side[name->side] = f;
  }
  if (!problems.empty())
    throwProblems("pattern pairing", problems);
  std::vector<FramePair> pairs;
  for (const std::string& key : order) {
    Halves& h = byKey[key];
    if (h.side[0] && h.side[1]) {
      pairs.push_back({*h.side[0], *h.side[1], h.base});
    } else if (warn) {
      // A group is made only when a frame is put into it, so if one side is empty the other is
      // set.
      const FrameRef& lone = h.side[0] ? *h.side[0] : *h.side[1];
      warn("'" + lone.path.string() + "' has no partner with the other token (" +
           (h.side[0] ? "B, b or 2" : "A, a or 1") + ") and is left out");
    }
  }
  if (pairs.empty())
    throw UsageError("pattern pairing found no pairs among the " + std::to_string(frames.size()) +
                         " frames",
                     {"the two frames of a pair have names that differ only in a last token _A "
                      "and _B (or a and b, 1 and 2; the delimiter _ - or .), or in a letter A "
                      "and B straight after a digit"});
  return pairs;
}

// ---- reference pairing ----

std::size_t referenceIndex(const std::vector<FrameRef>& frames, const std::string& reference) {
  const std::string option = "--pairing reference:" + reference;
  // pairFrames() has already made sure of at least two frames, so index 0 exists.
  if (reference.empty())
    return 0;
  // A reference of digits alone is a position even if a file has that name; "./12" still reaches a
  // file named "12". With 5 frames "3" gives index 2, while "0" and "6" are errors.
  if (std::all_of(reference.begin(), reference.end(), isDigit)) {
    std::size_t n = 0;
    // The cap stops a long row of digits from overflowing: SIZE_MAX / 20 times 10 plus 9 still
    // fits, and a capped value is far beyond any real number of frames, so it fails the range
    // test.
    for (char c : reference)
      n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(c - '0'), SIZE_MAX / 20);
    if (n < 1 || n > frames.size())
      throw UsageError(option + ": the frames are numbered 1 to " + std::to_string(frames.size()));
    return n - 1;
  }
  const fs::path given(reference);
  std::vector<std::size_t> matches;
  // Frames of a video have a page of 0 or more and are skipped, so they can be given only by
  // position. A bare file name matches in any directory, which is how several frames can match.
  for (std::size_t k = 0; k < frames.size(); ++k)
    if (frames[k].page < 0 &&
        (frames[k].path.filename() == given || sameFile(frames[k].path, given)))
      matches.push_back(k);
  if (matches.empty())
    throw UsageError(option + ": no frame has that path or file name",
                     {"give the reference frame among the frames, by its path, its file name "
                      "or its position (1 is the first in natural order)"});
  if (matches.size() > 1) {
    std::vector<std::string> detail;
    for (std::size_t k : matches)
      detail.push_back(frames[k].path.string());
    throw UsageError(option + ": " + std::to_string(matches.size()) +
                         " frames have that file name; give its path",
                     detail);
  }
  return matches[0];
}

// ---- checks shared by every way of pairing ----

void requireFramesExist(const std::vector<fs::path>& frames) {
  // Bad paths are gathered so that one error can list them together. With the error_code overload
  // a path that cannot be examined does not throw but counts as not existing.
  std::vector<std::string> missing;
  for (const fs::path& f : frames) {
    std::error_code ec;
    if (!fs::exists(f, ec))
      missing.push_back(quoted(f) + " does not exist");
    else if (fs::is_directory(f, ec))
      missing.push_back(quoted(f) + " is a directory");
  }
  if (!missing.empty())
    throwProblems("frames", missing);
}

// Throws at the first bad pair. Stems carry neither directory nor extension, so pairs named after
// "a/x.tif" and "b/x.tif" both have the stem "x" and clash here.
void checkPairs(const std::vector<FramePair>& pairs) {
  std::map<std::string, const FramePair*> stems;
  for (const FramePair& p : pairs) {
    if (sameFrame(p.first, p.second))
      throw UsageError("the frame " + frameLabel(p.first) + " would be paired with itself",
                       {"is it given twice?"});
    // The map points into the caller's vector, which does not change during the loop, so that the
    // message can name the earlier pair.
    auto [it, fresh] = stems.emplace(p.stem, &p);
    if (!fresh)
      throw UsageError("two pairs would write outputs named '" + p.stem + "'",
                       {"the pairs " + frameName(it->second->first) + " + " +
                        frameName(it->second->second) + " and " + frameName(p.first) + " + " +
                        frameName(p.second)});
  }
}

// The words of one line of a pairs file; a '#' at the start of a word ends the line.
std::vector<std::string> pairsLineWords(const std::string& line, std::string& error) {
  // Quotes count only at the start of a word and have no escapes. A # inside a word, as in
  // "a#1.tif", is kept. After an error the result is empty, just as for a blank line, so the
  // caller has to test the error text first.
  std::vector<std::string> words;
  std::size_t k = 0;
  while (k < line.size()) {
    // A carriage return counts as a blank, so files with CRLF line ends read the same.
    if (line[k] == ' ' || line[k] == '\t' || line[k] == '\r') {
      ++k;
      continue;
    }
    if (line[k] == '#')
      break;
    if (line[k] == '"') {
      std::size_t end = line.find('"', k + 1);
      if (end == std::string::npos) {
        error = "a quoted path has no closing quote";
        return {};
      }
      words.push_back(line.substr(k + 1, end - k - 1));
      // Scanning goes on right behind the closing quote, with no blank needed: "a b"c.tif makes
      // two words.
      k = end + 1;
      continue;
    }
    std::size_t end = line.find_first_of(" \t\r", k);
    words.push_back(line.substr(k, end == std::string::npos ? std::string::npos : end - k));
    k = end == std::string::npos ? line.size() : end;
  }
  return words;
}

} // namespace

bool naturalLess(std::string_view a, std::string_view b) {
  // The fallback separates names such as "Frame1" and "frame01", so only identical names tie and
  // the sorted order does not depend on the order given.
  int c = naturalCompare(a, b);
  return c != 0 ? c < 0 : a < b;
}

std::string frameLabel(const FrameRef& f) {
  std::string label = f.path.filename().string();
  return f.page < 0 ? label : label + " " + pageText(f);
}

std::string frameName(const FrameRef& f) {
  return f.page < 0 ? f.path.string() : f.path.string() + " (" + pageText(f) + ")";
}

std::string pairLabel(const FramePair& p) {
  // Two pages of one file name it once, as in "run.tif page 1 + page 2"; two frames of a video
  // repeat the file name.
  if (p.first.page >= 0 && p.second.page >= 0 && p.first.path == p.second.path && !p.first.video)
    return frameLabel(p.first) + " + " + pageText(p.second);
  return frameLabel(p.first) + " + " + frameLabel(p.second);
}

std::vector<std::filesystem::path> parseFrameList(std::string_view text,
                                                  const std::filesystem::path& base) {
  std::vector<std::filesystem::path> frames;
  std::size_t start = 0;
  while (start < text.size()) {
    // The last line may lack a newline; start then moves past the end of the text, which stops the
    // loop.
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string line = trimmed(std::string(text.substr(start, end - start)));
    start = end + 1;
    if (line.empty() || line[0] == '#')
      continue;
    fs::path p(line);
    // With an empty base a relative path stays as it is and is taken from the current directory.
    frames.push_back(p.is_relative() && !base.empty() ? base / p : p);
  }
  return frames;
}

std::vector<fs::path> readFrameList(const fs::path& list) {
  const std::vector<char> text = readFileBytes(list, "the frame list");
  return parseFrameList(std::string_view(text.data(), text.size()), list.parent_path());
}

// Goes on past a bad line so that one error can cover several; pairs are returned only when no
// line was bad. The stems are set last, because the naming depends on all the lines together.
std::vector<FramePair> parsePairs(std::string_view text, const fs::path& base,
                                  const std::string& name) {
  std::vector<FramePair> pairs;
  std::vector<std::string> problems;
  std::size_t start = 0;
  // Blank, comment and bad lines are counted too, since continue still runs the increment, so the
  // number is the line's place in the file.
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string line(text.substr(start, end - start));
    start = end + 1;
    const std::string at = "line " + std::to_string(number) + ": ";
    std::string error;
    std::vector<std::string> words = pairsLineWords(line, error);
    if (!error.empty()) {
      problems.push_back(at + error);
      continue;
    }
    if (words.empty())
      continue;
    if (words.size() != 2) {
      problems.push_back(
          at + (words.size() == 1 ? "one path" : std::to_string(words.size()) + " paths") +
          "; a line holds two: FIRST SECOND");
      continue;
    }
    FramePair p;
    // Both ends go through the same steps, so a line with two missing files yields two problems.
    FrameRef* ends[2] = {&p.first, &p.second};
    bool ok = true;
    for (int k = 0; k < 2; ++k) {
      fs::path path(words[k]);
      ends[k]->path = path.is_relative() && !base.empty() ? base / path : path;
      std::error_code ec;
      if (!fs::exists(ends[k]->path, ec)) {
        problems.push_back(at + quoted(ends[k]->path) + " does not exist");
        ok = false;
      }
    }
    // This waits until both files are known to exist, so a missing file given twice is reported
    // only as missing.
    if (ok && sameFrame(p.first, p.second)) {
      problems.push_back(at + quoted(p.first.path) + " is paired with itself");
      ok = false;
    }
    if (ok)
      pairs.push_back(std::move(p));
  }
  if (!problems.empty())
    throwProblems("the pairs file '" + name + "'", problems);
  if (pairs.empty())
    throw UsageError("the pairs file '" + name + "' holds no pairs",
                     {"each line holds two paths: FIRST SECOND"});
  // One reference against many repeats the first frame: then the second names the outputs.
  std::map<std::string, int> firsts;
  bool repeated = false;
  // Paths are normalized, so "r.tif" and "./r.tif" count as one. The lines "r.tif a.tif" and
  // "r.tif b.tif" give the stems "a" and "b" instead of "r" twice. A single repeat switches the
  // naming of every pair in the file.
  for (const FramePair& p : pairs)
    repeated = repeated || ++firsts[p.first.path.lexically_normal().string()] > 1;
  for (FramePair& p : pairs)
    p.stem = frameStem(repeated ? p.second : p.first);
  return pairs;
}

std::vector<FramePair> readPairsFile(const fs::path& file) {
  const std::vector<char> text = readFileBytes(file, "the pairs file");
  return parsePairs(std::string_view(text.data(), text.size()), file.parent_path(), file.string());
}

std::vector<FramePair> pairFrames(const std::vector<FrameRef>& frames, const Pairing& pairing,
                                  const NoteSink& warn) {
  // Pattern pairing passes by the two-frame minimum below; with too few frames it ends in its own
  // error, which explains the naming rules.
  if (pairing.mode == PairingMode::Pattern) {
    std::vector<FramePair> pairs = pairByPattern(frames, warn);
    checkPairs(pairs);
    return pairs;
  }
  if (frames.size() < 2)
    throw UsageError("a batch needs at least two frames; got " + std::to_string(frames.size()));
  std::vector<FramePair> pairs;
  switch (pairing.mode) {
  case PairingMode::Sequential:
  case PairingMode::Consecutive: {
    // Both modes share one loop. By index, step 1 over 4 frames gives 0-1, 1-2 and 2-3; step 2
    // over 5 frames gives 0-1 and 2-3 and leaves 4 over.
    const std::size_t step = pairing.mode == PairingMode::Sequential ? 1 : 2;
    for (std::size_t k = 0; k + 1 < frames.size(); k += step)
      pairs.push_back({frames[k], frames[k + 1], frameStem(frames[k])});
    if (step == 2 && frames.size() % 2 == 1 && warn)
      warn("consecutive pairing of " + std::to_string(frames.size()) + " frames leaves the last, " +
           frameName(frames.back()) + ", unpaired");
    break;
  }
  case PairingMode::Reference: {
    // The reference is the first frame of each pair: with three frames and r = 1 the pairs are 1-0
    // and 1-2. Named after the reference, they would all have the same stem.
    const std::size_t r = referenceIndex(frames, pairing.reference);
    for (std::size_t k = 0; k < frames.size(); ++k)
      if (k != r)
        pairs.push_back({frames[r], frames[k], frameStem(frames[k])});
    break;
  }
  // Dealt with before the switch; the case is here so that each mode is named.
  case PairingMode::Pattern:
    break;
  }
  checkPairs(pairs);
  return pairs;
}

std::vector<FramePair> planSequence(const SequenceRequest& request, const NoteSink& warn,
                                    const ImageCounter& count) {
  // A pairs file settles the pairs by itself, so options that would compete with it are errors and
  // are not silently ignored.
  if (!request.pairsFile.empty()) {
    if (!request.frames.empty())
      throw UsageError("give either frames or a pairs file (--pairs), not both");
    if (request.pairing)
      throw UsageError("--pairing does not apply to a pairs file: its lines are the pairs");
    if (request.pages)
      throw UsageError("--pages does not apply to a pairs file");
    std::vector<FramePair> pairs = readPairsFile(request.pairsFile);
    checkPairs(pairs);
    return pairs;
  }
  std::vector<fs::path> files = request.frames;
  // A missing file has to be caught here, since further down an IoError from the counter is taken
  // as one image.
  requireFramesExist(files);
  // The order decides which frames are neighbours and what a numeric reference means. Only the
  // copy is sorted, not the request.
  std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return naturalLess(a.string(), b.string());
  });

  // A file that cannot be opened counts as one image: its pairs fail when they are analyzed,
  // like those of any other unreadable frame.
  std::vector<ImageCount> counts;
  for (const fs::path& f : files) {
    try {
      counts.push_back(count(f));
    } catch (const IoError&) {
      counts.push_back({});
    }
  }
  // Pages of different sizes are an image and its thumbnails, not two exposures.
  std::vector<std::size_t> doubleFrames, single;
  // Whatever is not a double-frame file goes to single, videos included. A still image there is
  // later taken as one frame, whatever its number of pages.
  for (std::size_t k = 0; k < files.size(); ++k)
    (!counts[k].video && counts[k].images >= 2 && counts[k].sameSize ? doubleFrames : single)
        .push_back(k);

  if (!doubleFrames.empty()) {
    if (!single.empty()) {
      const std::size_t d = doubleFrames[0], s = single[0];
      throw UsageError(
          "a batch takes either double-frame files or single frames, not both",
          {quoted(files[d]) + " has " + std::to_string(counts[d].images) + " pages",
           quoted(files[s]) + (counts[s].video ? " is a video" : " is a single frame")});
    }
    if (request.pairing)
      throw UsageError("--pairing does not apply to double-frame files: each file is one pair",
                       {"--pages picks its two pages (1,2 unless given)"});
    const std::array<int, 2> pages = request.pages.value_or(std::array<int, 2>{0, 1});
    std::vector<std::string> problems;
    std::vector<FramePair> pairs;
    for (std::size_t k : doubleFrames) {
      // Pages are 0-based here and 1-based in messages: pages {0, 3} of a file with 3 images give
      // last = 3, and the error speaks of page 4.
      const int last = std::max(pages[0], pages[1]);
      if (last >= counts[k].images)
        problems.push_back(quoted(files[k]) + " has " + std::to_string(counts[k].images) +
                           " pages; --pages asks for page " + std::to_string(last + 1));
      // The stem needs no page number, as each file gives one pair. A pair of a file with too few
      // pages goes no further, because the problems are thrown before the return. The same page
      // twice is left to checkPairs().
      pairs.push_back({{files[k], pages[0]}, {files[k], pages[1]}, files[k].stem().string()});
      if (counts[k].images > 2 && !request.pages && warn)
        warn(quoted(files[k]) + " has " + std::to_string(counts[k].images) +
             " pages; pairing its pages 1 and 2 (--pages picks others)");
    }
    if (!problems.empty())
      throwProblems("double-frame files", problems);
    checkPairs(pairs);
    return pairs;
  }

  if (request.pages)
    throw UsageError("--pages picks the pages of double-frame files; none of the frames has "
                     "more than one page");
  std::vector<FrameRef> frames;
  for (std::size_t k = 0; k < files.size(); ++k) {
    // A still keeps page -1 and so its plain stem, while a video adds its frames as pages 0, 1 and
    // so on. pairFrames() then sees one flat list, in which a video's last frame and the next file
    // are neighbours.
    if (!counts[k].video) {
      frames.push_back({files[k]});
      continue;
    }
    for (int page = 0; page < counts[k].images; ++page)
      frames.push_back({files[k], page, true});
  }
  return pairFrames(frames, request.pairing.value_or(Pairing{}), warn);
}

} // namespace tavlo
