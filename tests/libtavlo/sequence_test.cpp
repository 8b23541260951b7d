/*
 * Checks how names, list files, page counts and videos turn into frame pairs with output stems,
 * from the ordering of names up to the planning of a whole request. Pairing rules are tested on
 * bare names held in tables; list files and plans use files in a scratch directory, and the last
 * tests write a real TIFF or video. Results pass through show(), so expected pairs are plain
 * strings, while warnings are gathered by a Said and errors are matched by pieces of their text.
 * Tests that touch the disk build their own directory, so they can run in any order.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

#include "libtavlo/errors.hpp"
#include "libtavlo/sequence.hpp"
#include "tests/support/avi.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// A pair as "first > second = stem", with pages as "name[2]" (1-based) and video frames as
// "name{2}": compact enough to write a table of expected pairs.
std::string show(const FrameRef& f) {
  std::string s = f.path.filename().string();
  // A negative page adds no suffix: the frame is the file as a whole. Pages are stored from 0 and
  // shown from 1, so page 1 of run.tif prints as "run.tif[2]", or "run.tif{2}" if it is a video
  // frame.
  if (f.page >= 0)
    s += (f.video ? "{" : "[") + std::to_string(f.page + 1) + (f.video ? "}" : "]");
  return s;
}

// Directories are dropped by the file name in show(FrameRef), so tests that care where a frame
// lies compare its path separately.
std::vector<std::string> show(const std::vector<FramePair>& pairs) {
  std::vector<std::string> out;
  for (const FramePair& p : pairs)
    out.push_back(show(p.first) + " > " + show(p.second) + " = " + p.stem);
  return out;
}

// Puts the names under a directory "d" that is never created. The tables rely on that prefix:
// warnings quote 'd/f5.tif', and "./d/s3.tif" must match a frame by path.
std::vector<FrameRef> refs(const std::vector<std::string>& names) {
  std::vector<FrameRef> out;
  for (const std::string& n : names)
    out.push_back({fs::path("d") / n});
  return out;
}

// What a pairing call said besides its pairs.
struct Said {
  std::vector<std::string> warnings;
  NoteSink sink() {
    // The sink holds a pointer to this object, so the Said must outlive the call that uses it and
    // must stay where it is.
    return [this](const std::string& w) { warnings.push_back(w); };
  }
};

TEST(NaturalOrder, NumbersByValueLettersWithoutCase) {
  // Digit runs compare by value first: in x007y2 and x7y10 the runs 007 and 7 tie, so 2 against 10
  // decides. Leading zeros and letter case only break ties between names otherwise equal: f01
  // precedes f1, yet b10 precedes b010b because it ends sooner.
  struct Case {
    const char *a, *b;
  };
  // Each a comes strictly before b.
  const Case cases[] = {
      {"frame2.tif", "frame10.tif"},
      {"Frame2.tif", "frame10.tif"},
      {"a.tif", "B.tif"},
      {"img_9_b", "img_10_a"},
      {"run1/f9", "run2/f1"},
      {"f01", "f1"},
      {"f1", "f1a"},
      {"x007y2", "x7y10"},
      {"A", "a"},
      {"f", "f0"},
      {"b10", "b010b"},
  };
  // Both directions are checked, since an order that said "less" both ways would pass the first
  // check alone and still be unusable for sorting.
  for (const Case& c : cases) {
    EXPECT_TRUE(naturalLess(c.a, c.b)) << c.a << " < " << c.b;
    EXPECT_FALSE(naturalLess(c.b, c.a)) << c.b << " < " << c.a;
  }
  // std::sort needs a strict order: a name must not come before itself.
  EXPECT_FALSE(naturalLess("same", "same"));
  std::vector<std::string> names{"f10", "f9", "F1", "f100", "f2b", "f2a", "f2"};
  std::sort(names.begin(), names.end(), naturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"F1", "f2", "f2a", "f2b", "f9", "f10", "f100"}));
}

// One row of the table for pairFrames. The frames are in the order they are handed over, and the
// pairs are in the notation of show().
struct PairingCase {
  const char* name;
  std::vector<std::string> frames;
  // The optional second value picks the reference frame as text: a position counted from 1, a file
  // name or a path. Left out, the first frame is the reference.
  Pairing pairing;
  std::vector<std::string> pairs;
  std::vector<std::string> warnings; // a piece of each warning, in order
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const PairingCase& c, std::ostream* os) {
  *os << c.name;
}

// Stems follow the mode. Sequential and consecutive pairs are named after their first frame,
// reference pairs after the second, as the first is the same in all of them, and pattern pairs
// after the part before the delimiter and token: run_001_A and run_001_B give run_001. Sequential
// pairs overlap, so 4 frames give 3 pairs, where consecutive gives 2.
const PairingCase kPairingCases[] = {
    {"sequential",
     {"f1.tif", "f2.tif", "f3.tif", "f4.tif"},
     {PairingMode::Sequential},
     {"f1.tif > f2.tif = f1", "f2.tif > f3.tif = f2", "f3.tif > f4.tif = f3"},
     {}},
    {"consecutive_even",
     {"f1.tif", "f2.tif", "f3.tif", "f4.tif"},
     {PairingMode::Consecutive},
     {"f1.tif > f2.tif = f1", "f3.tif > f4.tif = f3"},
     {}},
    {"consecutive_odd_warns_naming_the_last",
     {"f1.tif", "f2.tif", "f3.tif", "f4.tif", "f5.tif"},
     {PairingMode::Consecutive},
     {"f1.tif > f2.tif = f1", "f3.tif > f4.tif = f3"},
     {"of 5 frames leaves the last, d/f5.tif, unpaired"}},
    {"reference_first_by_default",
     {"ref.tif", "s1.tif", "s2.tif"},
     {PairingMode::Reference},
     {"ref.tif > s1.tif = s1", "ref.tif > s2.tif = s2"},
     {}},
    {"reference_by_position",
     {"s1.tif", "s2.tif", "s3.tif", "s4.tif"},
     {PairingMode::Reference, "3"},
     {"s3.tif > s1.tif = s1", "s3.tif > s2.tif = s2", "s3.tif > s4.tif = s4"},
     {}},
    {"reference_by_file_name",
     {"s1.tif", "s2.tif", "s3.tif"},
     {PairingMode::Reference, "s2.tif"},
     {"s2.tif > s1.tif = s1", "s2.tif > s3.tif = s3"},
     {}},
    {"reference_by_path",
     {"s1.tif", "s2.tif", "s3.tif"},
     {PairingMode::Reference, "./d/s3.tif"},
     {"s3.tif > s1.tif = s1", "s3.tif > s2.tif = s2"},
     {}},
    {"pattern_underscore_A_B",
     {"run_001_A.tif", "run_001_B.tif", "run_002_A.tif", "run_002_B.tif"},
     {PairingMode::Pattern},
     {"run_001_A.tif > run_001_B.tif = run_001", "run_002_A.tif > run_002_B.tif = run_002"},
     {}},
    {"pattern_mixed_case_and_delimiters",
     {"x-a.tif", "x-B.tif", "y.1.png", "y.2.png", "img0001a.tif", "img0001b.tif"},
     {PairingMode::Pattern},
     {"x-a.tif > x-B.tif = x", "y.1.png > y.2.png = y", "img0001a.tif > img0001b.tif = img0001"},
     {}},
    {"pattern_B_before_A_in_the_list",
     {"p_B.tif", "p_A.tif"},
     {PairingMode::Pattern},
     {"p_A.tif > p_B.tif = p"},
     {}},
    {"pattern_needs_the_same_delimiter_extension_and_family",
     {"q_A.tif", "q-B.tif", "r_A.tif", "r_B.png", "s_A.tif", "s_2.tif", "t_1.tif", "t_2.tif"},
     {PairingMode::Pattern},
     {"t_1.tif > t_2.tif = t"},
     {"'d/q_A.tif' has no partner", "'d/q-B.tif' has no partner", "'d/r_A.tif' has no partner",
      "'d/r_B.png' has no partner", "'d/s_A.tif' has no partner", "'d/s_2.tif' has no partner"}},
    {"pattern_leaves_names_without_a_token",
     {"calib.tif", "m_A.tif", "m_B.tif", "frame12.tif", "AB.tif", "_A.tif"},
     {PairingMode::Pattern},
     {"m_A.tif > m_B.tif = m"},
     {"'d/calib.tif' has no A/B token", "'d/frame12.tif' has no A/B token",
      "'d/AB.tif' has no A/B token", "'d/_A.tif' has no A/B token"}},
};

class PairFramesTable : public ::testing::TestWithParam<PairingCase> {};

TEST_P(PairFramesTable, GivesTheDocumentedPairs) {
  const PairingCase& c = GetParam();
  Said said;
  // The frames exist only as names, so this passes only as long as pairFrames does not open or
  // look up files.
  std::vector<FramePair> pairs = pairFrames(refs(c.frames), c.pairing, said.sink());
  EXPECT_EQ(show(pairs), c.pairs);
  // Stops the test on a different count, because the loop below indexes said.warnings by the
  // expected number. An unexpected extra warning fails here too.
  ASSERT_EQ(said.warnings.size(), c.warnings.size()) << ::testing::PrintToString(said.warnings);
  for (std::size_t k = 0; k < c.warnings.size(); ++k)
    EXPECT_NE(said.warnings[k].find(c.warnings[k]), std::string::npos) << said.warnings[k];
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PairFramesTable, ::testing::ValuesIn(kPairingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Like PairingCase, but for input that pairFrames must refuse with a UsageError.
struct BadPairingCase {
  const char* name;
  std::vector<std::string> frames;
  Pairing pairing;
  const char* message; // a piece of the error's first line
};

void PrintTo(const BadPairingCase& c, std::ostream* os) {
  *os << c.name;
}

// Stems must be unique within a run: a/f1, b/f1 and c/f9 in sequence give two pairs that would
// both be named f1. A reference given twice fails because the first r.tif is the reference and the
// second would be paired with it. In the last case the tokens A and a differ only in case, so both
// files claim to be the first frame of x.
const BadPairingCase kBadPairingCases[] = {
    {"one_frame", {"f1.tif"}, {PairingMode::Sequential}, "at least two frames; got 1"},
    {"a_frame_twice", {"f1.tif", "f1.tif"}, {PairingMode::Sequential}, "paired with itself"},
    {"same_names_in_two_places",
     {"a/f1.tif", "b/f1.tif", "c/f9.tif"},
     {PairingMode::Sequential},
     "outputs named 'f1'"},
    {"reference_past_the_end", {"f1.tif", "f2.tif"}, {PairingMode::Reference, "3"}, "1 to 2"},
    {"reference_zero", {"f1.tif", "f2.tif"}, {PairingMode::Reference, "0"}, "1 to 2"},
    {"reference_unknown", {"f1.tif", "f2.tif"}, {PairingMode::Reference, "g.tif"}, "no frame"},
    {"reference_ambiguous",
     {"a/f.tif", "b/f.tif", "c/g.tif"},
     {PairingMode::Reference, "f.tif"},
     "2 frames have that file name"},
    {"reference_given_twice",
     {"r.tif", "r.tif", "s.tif"},
     {PairingMode::Reference},
     "paired with itself"},
    {"pattern_finds_nothing", {"f1.tif", "f3.tif"}, {PairingMode::Pattern}, "found no pairs"},
    {"pattern_two_firsts",
     {"x_A.tif", "x_a.tif", "x_B.tif"},
     {PairingMode::Pattern},
     "are both the first frame of 'x'"},
};

class PairFramesErrors : public ::testing::TestWithParam<BadPairingCase> {};

TEST_P(PairFramesErrors, AreUsageErrors) {
  const BadPairingCase& c = GetParam();
  try {
    pairFrames(refs(c.frames), c.pairing);
    // Reached only if nothing was thrown. An exception of another type is not caught here and
    // fails the test through GoogleTest.
    ADD_FAILURE() << "no error";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PairFramesErrors, ::testing::ValuesIn(kBadPairingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadFrameList, SkipsCommentsAndResolvesRelativePaths) {
  ScratchDir dir;
  // Covers a comment, an empty line, blanks around a path and an absolute path. None of the listed
  // frames is created, so reading the list must not depend on their existence.
  testing::writeFile(dir / "list.txt", "# frames\nf1.tif\n\n  sub/f2.tif  \n/abs/f3.tif\n");
  auto frames = readFrameList(dir / "list.txt");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], dir / "f1.tif");
  EXPECT_EQ(frames[1], dir / "sub/f2.tif");
  EXPECT_EQ(frames[2], fs::path("/abs/f3.tif"));
  // A list that cannot be opened is an IoError, not a UsageError.
  EXPECT_THROW(readFrameList(dir / "none.txt"), IoError);
}

// Empty files stand for frames: pairing looks at names and counts, never at pixels.
void touch(const ScratchDir& dir, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    // Names may hold subdirectories, which have to exist before the file can be written.
    fs::create_directories((dir / n).parent_path());
    testing::writeFile(dir / n, "");
  }
}

TEST(ReadPairsFile, TwoPathsALineRelativeToTheFileWithComments) {
  ScratchDir dir;
  // Unlike a frame list, a pairs file has its frames checked for existence, so they must be on
  // disk before it is read.
  touch(dir, {"seq/a1.tif", "seq/a2.tif", "seq/b 1.tif", "seq/b 2.tif", "other/c.tif"});
  // Mixes the separators allowed between paths, space and tab, with quoted names, a trailing
  // comment, a line of blanks only and a Windows line end that must not stick to the path. The
  // absolute path is written without quotes, so the scratch directory's own path must hold no
  // spaces.
  testing::writeFile(dir / "seq/pairs.txt",
                     "# pairs of the run\n"
                     "a1.tif a2.tif\n"
                     "\n"
                     "   \t\n"
                     "\"b 1.tif\"\t\"b 2.tif\"   # spaces in names\n" +
                         ("a2.tif " + (dir / "other/c.tif").string() + "\r\n") +
                         "../other/c.tif a1.tif\n");
  std::vector<FramePair> pairs = readPairsFile(dir / "seq/pairs.txt");
  EXPECT_EQ(show(pairs),
            (std::vector<std::string>{"a1.tif > a2.tif = a1", "b 1.tif > b 2.tif = b 1",
                                      "a2.tif > c.tif = a2", "c.tif > a1.tif = c"}));
  EXPECT_EQ(pairs[0].first.path, dir / "seq/a1.tif");
  EXPECT_EQ(pairs[2].second.path, dir / "other/c.tif");
  // Paths are joined to the directory of the pairs file without being normalised. fs::path
  // compares element by element, so other/c.tif without the ".." would not be equal here.
  EXPECT_EQ(pairs[3].first.path, dir / "seq/../other/c.tif");
}

TEST(ReadPairsFile, OneReferenceAgainstManyNamesOutputsAfterTheSecondFrame) {
  ScratchDir dir;
  touch(dir, {"ref.tif", "s1.tif", "s2.tif"});
  // The reference is spelled in two ways on purpose. Both lines must count as the same first
  // frame, or naming by the first frame would give the stem ref twice.
  testing::writeFile(dir / "pairs.txt", "ref.tif s1.tif\n./ref.tif s2.tif\n");
  EXPECT_EQ(show(readPairsFile(dir / "pairs.txt")),
            (std::vector<std::string>{"ref.tif > s1.tif = s1", "ref.tif > s2.tif = s2"}));
}

TEST(ReadPairsFile, BadLinesAreUsageErrorsNamingEachLine) {
  ScratchDir dir;
  touch(dir, {"a.tif", "b.tif"});
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> problems; // pieces of the report, first line and detail
  };
  const Case cases[] = {
      {"one_path", "a.tif b.tif\na.tif\n", {"line 2: one path; a line holds two"}},
      {"three_paths", "a.tif b.tif a.tif\n", {"line 1: 3 paths"}},
      {"missing_frame", "# c\na.tif c.tif\n", {"line 2: '", "c.tif' does not exist"}},
      {"paired_with_itself", "a.tif ./a.tif\n", {"line 1: '", "a.tif' is paired with itself"}},
      {"unclosed_quote", "\"a.tif b.tif\n", {"line 1: a quoted path has no closing quote"}},
      {"no_pairs", "# nothing\n\n", {"holds no pairs"}},
      {"several",
       "a.tif\nb.tif a.tif\nz.tif b.tif\nb.tif b.tif\n",
       {"3 problems", "line 1: one path", "line 3: '", "line 4: '"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(dir / "pairs.txt", c.content);
    try {
      readPairsFile(dir / "pairs.txt");
      ADD_FAILURE() << "no error";
    } catch (const UsageError& e) {
      // The whole report is searched, not just what(), because the single problems may stand in
      // the detail below the first line.
      std::string report = formatReport(e);
      for (const std::string& p : c.problems)
        EXPECT_NE(report.find(p), std::string::npos) << report;
    }
  }
  EXPECT_THROW(readPairsFile(dir / "none.txt"), IoError);
}

// Image counts by file name, for planSequence.
ImageCounter counts(std::map<std::string, ImageCount> byName) {
  // The map is captured by value, so the counter stays usable after the argument is gone. A name
  // without an entry gets a default ImageCount, which the plan treats as a single frame.
  return [byName](const fs::path& p) {
    auto it = byName.find(p.filename().string());
    return it == byName.end() ? ImageCount{} : it->second;
  };
}

// One row of the table for planSequence. The page counts are supplied by the row, so empty files
// can play TIFFs and videos.
struct PlanCase {
  const char* name;
  std::vector<std::string> frames;
  std::map<std::string, ImageCount> counts;
  // Empty means that the request names no pairing and the plan chooses: pages for double-frame
  // files, otherwise a sequence.
  std::optional<Pairing> pairing;
  // Counted from 0, while messages and show() count from 1: {3, 1} gives run.tif[4] > run.tif[2],
  // and {0, 2} on a file of 2 pages is reported as a request for page 3.
  std::optional<std::array<int, 2>> pages;
  std::vector<std::string> pairs;
  // A null pointer means that the plan must succeed; otherwise pairs stays empty and is not looked
  // at.
  const char* error;        // instead of pairs: a piece of the UsageError's message
  const char* warning = ""; // a piece of the one warning expected, if any
};

void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.name;
}

// The values of an ImageCount are the number of images, whether it is a video, and whether the
// pages have one size. So {2} is a double frame, {2, false, false} a frame with a thumbnail, and
// {3, true} a video of 3 frames. Video stems carry the frame number from 1 in four digits, taken
// from the first frame in a sequence and from the second against a reference: clip_0001 or
// clip_0002 for the same pair.
const PlanCase kPlanCases[] = {
    {"natural_order_of_the_frames",
     {"frame10.npy", "frame2.npy", "Frame1.npy"},
     {},
     {},
     {},
     {"Frame1.npy > frame2.npy = Frame1", "frame2.npy > frame10.npy = frame2"},
     nullptr},
    {"double_frame_files_are_pairs_of_pages_1_and_2",
     {"run10.tif", "run9.tif"},
     {{"run9.tif", {2}}, {"run10.tif", {3}}},
     {},
     {},
     {"run9.tif[1] > run9.tif[2] = run9", "run10.tif[1] > run10.tif[2] = run10"},
     nullptr,
     "run10.tif' has 3 pages; pairing its pages 1 and 2"},
    {"a_thumbnail_page_is_not_a_second_exposure",
     {"a.tif", "b.tif"},
     {{"a.tif", {2, false, false}}},
     {},
     {},
     {"a.tif > b.tif = a"},
     nullptr},
    {"pages_pick_others",
     {"run.tif"},
     {{"run.tif", {4}}},
     {},
     std::array<int, 2>{3, 1},
     {"run.tif[4] > run.tif[2] = run"},
     nullptr},
    {"pages_a_file_lacks",
     {"a.tif", "b.tif"},
     {{"a.tif", {3}}, {"b.tif", {2}}},
     {},
     std::array<int, 2>{0, 2},
     {},
     "b.tif' has 2 pages; --pages asks for page 3"},
    {"double_frames_mixed_with_single_frames",
     {"a.tif", "b.tif"},
     {{"a.tif", {2}}},
     {},
     {},
     {},
     "either double-frame files or single frames"},
    {"pairing_with_double_frames",
     {"a.tif"},
     {{"a.tif", {2}}},
     Pairing{PairingMode::Consecutive},
     {},
     {},
     "--pairing does not apply to double-frame files"},
    {"pages_without_double_frames",
     {"a.tif", "b.tif"},
     {},
     {},
     std::array<int, 2>{0, 1},
     {},
     "none of the frames has more than one page"},
    {"a_video_is_a_sequence_of_its_frames",
     {"clip.avi"},
     {{"clip.avi", {3, true}}},
     {},
     {},
     {"clip.avi{1} > clip.avi{2} = clip_0001", "clip.avi{2} > clip.avi{3} = clip_0002"},
     nullptr},
    {"video_frames_against_a_reference",
     {"clip.avi"},
     {{"clip.avi", {3, true}}},
     Pairing{PairingMode::Reference},
     {},
     {"clip.avi{1} > clip.avi{2} = clip_0002", "clip.avi{1} > clip.avi{3} = clip_0003"},
     nullptr},
    {"pattern_is_for_named_frames",
     {"clip.avi"},
     {{"clip.avi", {3, true}}},
     Pairing{PairingMode::Pattern},
     {},
     {},
     "pairs frames by their file names"},
};

class PlanSequenceTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanSequenceTable, GivesTheDocumentedPairs) {
  const PlanCase& c = GetParam();
  ScratchDir dir;
  // The files must exist, since planSequence refuses missing frames, but their content does not
  // matter because the counter passed below answers for them.
  touch(dir, c.frames);
  SequenceRequest r;
  for (const std::string& f : c.frames)
    r.frames.push_back(dir / f);
  r.pairing = c.pairing;
  r.pages = c.pages;
  if (!c.error) {
    Said said;
    EXPECT_EQ(show(planSequence(r, said.sink(), counts(c.counts))), c.pairs);
    // No warning text in the row means that no warning at all may be given. The check also guards
    // the index below.
    ASSERT_EQ(said.warnings.size(), *c.warning ? 1u : 0u);
    if (*c.warning)
      EXPECT_NE(said.warnings[0].find(c.warning), std::string::npos) << said.warnings[0];
    return;
  }
  try {
    planSequence(r, {}, counts(c.counts));
    ADD_FAILURE() << "no error";
  } catch (const UsageError& e) {
    EXPECT_NE(formatReport(e).find(c.error), std::string::npos) << formatReport(e);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanSequenceTable, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlanSequence, MissingFramesAreUsageErrorsNamingEach) {
  ScratchDir dir;
  touch(dir, {"f1.npy"});
  // A directory with a frame's name exists but is no frame, so it needs its own message, apart
  // from that for f2.npy, which is absent.
  fs::create_directories(dir / "f3.npy");
  SequenceRequest r;
  r.frames = {dir / "f1.npy", dir / "f2.npy", dir / "f3.npy"};
  try {
    planSequence(r, {});
    ADD_FAILURE() << "no error";
  } catch (const UsageError& e) {
    std::string report = formatReport(e);
    EXPECT_NE(report.find("2 problems"), std::string::npos) << report;
    EXPECT_NE(report.find("f2.npy' does not exist"), std::string::npos) << report;
    EXPECT_NE(report.find("f3.npy' is a directory"), std::string::npos) << report;
  }
}

TEST(PlanSequence, APairsFileStandsAlone) {
  ScratchDir dir;
  touch(dir, {"a.npy", "b.npy"});
  testing::writeFile(dir / "pairs.txt", "a.npy b.npy\n");
  SequenceRequest r;
  r.pairsFile = dir / "pairs.txt";
  // The pairs file is accepted alone first, which shows that the refusals below come from what is
  // added to the request.
  EXPECT_EQ(show(planSequence(r, {})), (std::vector<std::string>{"a.npy > b.npy = a"}));
  r.frames = {dir / "a.npy"};
  EXPECT_THROW(planSequence(r, {}), UsageError);
  // Without this the request would still hold a frame, and the next error would not prove that a
  // pairing alone is refused.
  r.frames.clear();
  r.pairing = Pairing{PairingMode::Consecutive};
  EXPECT_THROW(planSequence(r, {}), UsageError);
}

// A real double-frame TIFF: the two exposures are its two pages, and each is read as a frame.
TEST(PlanSequence, DoubleFrameTiffGivesItsTwoPages) {
  ScratchDir dir;
  std::vector<std::vector<uint16_t>> pages{{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  testing::writePages(dir / "exp_0001.tif", 3, 2, 1, OIIO::TypeDesc::UINT16, pages);
  testing::writePages(dir / "exp_0002.tif", 3, 2, 1, OIIO::TypeDesc::UINT16, pages);
  SequenceRequest r;
  // Given in reverse, so that the expected result also shows the files being put in natural order;
  // pairs[0] is then exp_0001.
  r.frames = {dir / "exp_0002.tif", dir / "exp_0001.tif"};
  std::vector<FramePair> pairs = planSequence(r, {});
  EXPECT_EQ(show(pairs),
            (std::vector<std::string>{"exp_0001.tif[1] > exp_0001.tif[2] = exp_0001",
                                      "exp_0002.tif[1] > exp_0002.tif[2] = exp_0002"}));
  EXPECT_EQ(pairLabel(pairs[0]), "exp_0001.tif page 1 + page 2");
  EXPECT_EQ(frameName(pairs[0].second), (dir / "exp_0001.tif").string() + " (page 2)");
  std::vector<std::string> notes;
  NoteSink collect = [&](const std::string& n) { notes.push_back(n); };
  for (int page : {0, 1}) {
    Image im = readImagePage(pairs[0].first.path, page, collect);
    // The 16-bit values must come back as the same numbers in double, without scaling to a range
    // of 0 to 1.
    EXPECT_EQ(im.pixels, std::vector<double>(pages[page].begin(), pages[page].end()));
  }
  // The message is evaluated only when the check fails, so notes[0] is never read from an empty
  // vector.
  EXPECT_TRUE(notes.empty()) << notes[0];
  try {
    // Pages are numbered from 0 here, so 2 is one past the last; the message counts from 1 and
    // speaks of page 3.
    readImagePage(pairs[0].first.path, 2, collect);
    ADD_FAILURE() << "no error";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot read page 3 of"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("it has 2 pages"), std::string::npos) << e.what();
  }
}

// A page of another size (a thumbnail) makes a TIFF one frame with extras, not a double frame.
TEST(PlanSequence, ATiffWithAThumbnailIsASingleFrame) {
  ScratchDir dir;
  const std::string name = (dir / "shot.tif").string();
  auto out = OIIO::ImageOutput::create(name);
  ASSERT_TRUE(out);
  OIIO::ImageSpec specs[] = {{4, 3, 1, OIIO::TypeDesc::UINT8}, {2, 1, 1, OIIO::TypeDesc::UINT8}};
  // Twelve values fill the 4 x 3 page; the 2 x 1 thumbnail takes the first two of the same buffer.
  std::vector<uint8_t> pixels(12, 9);
  // OpenImageIO is told the specs of both pages at the first open. The second page is then started
  // by an open that appends, and the file has to be closed before it is counted.
  ASSERT_TRUE(out->open(name, 2, specs));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  ASSERT_TRUE(out->open(name, specs[1], OIIO::ImageOutput::AppendSubimage));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
  ASSERT_TRUE(out->close());
  ImageCount count = countImages(dir / "shot.tif");
  EXPECT_EQ(count.images, 2);
  EXPECT_FALSE(count.sameSize);
  EXPECT_FALSE(count.video);
  touch(dir, {"next.npy"});
  SequenceRequest r;
  r.frames = {dir / "shot.tif", dir / "next.npy"};
  // The thumbnail leaves shot.tif without a page suffix, and natural order puts next before shot
  // although it was given second.
  EXPECT_EQ(show(planSequence(r, {})), (std::vector<std::string>{"next.npy > shot.tif = next"}));
}

// A real video: its frames are the sequence, each read as a grey frame of its own.
TEST(PlanSequence, AVideoIsTheSequenceOfItsFrames) {
  ScratchDir dir;
  std::vector<Image> frames;
  for (int k = 0; k < 3; ++k) {
    Image im;
    im.rows = 4;
    im.cols = 6;
    // Values run from 0 to 20 + 69 = 89, so they fit 8-bit grey, and the step of 10 between frames
    // makes a mixed-up frame fail the comparison.
    for (int p = 0; p < 24; ++p)
      im.pixels.push_back(10 * k + 3 * p);
    frames.push_back(im);
  }
  testing::writeGreyAvi(dir / "clip.avi", frames);
  ImageCount count = countImages(dir / "clip.avi");
  EXPECT_TRUE(count.video);
  EXPECT_EQ(count.images, 3);
  SequenceRequest r;
  r.frames = {dir / "clip.avi"};
  std::vector<FramePair> pairs = planSequence(r, {});
  EXPECT_EQ(show(pairs), (std::vector<std::string>{"clip.avi{1} > clip.avi{2} = clip_0001",
                                                   "clip.avi{2} > clip.avi{3} = clip_0002"}));
  EXPECT_EQ(pairLabel(pairs[1]), "clip.avi frame 2 + clip.avi frame 3");
  std::vector<std::string> notes;
  NoteSink collect = [&](const std::string& n) { notes.push_back(n); };
  // Out of order on purpose: a reader that could only go forward, or that returned the next frame
  // whatever was asked, would fail.
  for (int k : {2, 0, 1}) {
    Image im = readImagePage(dir / "clip.avi", k, collect);
    EXPECT_EQ(im.pixels, frames[k].pixels) << "frame " << k + 1;
  }
  EXPECT_TRUE(notes.empty()) << notes[0];
  // The frames are 0 to 2, so 3 is the first index past the end.
  EXPECT_THROW(readImagePage(dir / "clip.avi", 3, collect), IoError);
}

} // namespace
} // namespace tavlo
