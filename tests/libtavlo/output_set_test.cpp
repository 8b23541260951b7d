#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libtavlo/errors.hpp"
#include "libtavlo/output_set.hpp"
#include "tests/support/test_files.hpp"

namespace tavlo {
namespace {

using testing::ScratchDir;

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const IoError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no IoError";
  return {};
}

TEST(OutputSet, NothingAppearsUntilCommitAndEverythingThen) {
  ScratchDir dir;
  {
    OutputSet set;
    set.stageContent(dir / "a.csv", "1\n");
    set.stageContent(dir / "b.json", "{}\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.csv"));
    EXPECT_EQ(dir.entries().size(), 1u); // one hidden staging directory
    set.commit();
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.csv", "b.json"}));
  EXPECT_EQ(testing::readFile(dir / "b.json"), "{}\n");
}

TEST(OutputSet, AnUncommittedSetLeavesNoFileAndKeepsOldOnes) {
  ScratchDir dir;
  testing::writeFile(dir / "a.csv", "old");
  {
    OutputSet set;
    set.stageContent(dir / "a.csv", "new");
    set.stageContent(dir / "b.csv", "new");
    EXPECT_THROW(set.stageContent(dir / "missing" / "c.csv", "x"), IoError);
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.csv"}));
  EXPECT_EQ(testing::readFile(dir / "a.csv"), "old");
}

TEST(OutputSet, TargetsInSeveralDirectoriesAndAStagedTargetStagedAgain) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "sub");
  OutputSet set;
  set.stageContent(dir / "a.csv", "first");
  set.stageContent(dir / "sub" / "a.csv", "other");
  set.stageContent(dir / "a.csv", "second"); // the last content wins, as with two writes
  set.commit();
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.csv", "sub"}));
  EXPECT_EQ(testing::readFile(dir / "a.csv"), "second");
  EXPECT_EQ(testing::readFile(dir / "sub" / "a.csv"), "other");
}

// The last rename fails (its target became a non-empty directory after staging): the set must
// not appear in part. A file it replaced gets its old content back; a new one goes again.
TEST(OutputSet, AFailedRenameLeavesTheDirectoryAsItWas) {
  ScratchDir dir;
  testing::writeFile(dir / "a.csv", "old a");
  OutputSet set;
  set.stageContent(dir / "a.csv", "new a");
  set.stageContent(dir / "b.json", "new b");
  set.stageContent(dir / "c.npy", "new c");
  std::filesystem::create_directory(dir / "c.npy");
  testing::writeFile(dir / "c.npy" / "inside", "x");
  std::string message = messageOf([&] { set.commit(); });
  EXPECT_NE(message.find("c.npy"), std::string::npos) << message;
  EXPECT_EQ(message.find(".tavlo-"), std::string::npos) << message; // the target, not a temp
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.csv", "c.npy"}));
  EXPECT_EQ(testing::readFile(dir / "a.csv"), "old a");
  EXPECT_EQ(testing::readFile(dir / "c.npy" / "inside"), "x");
}

TEST(OutputSet, ALongestValidNameWorks) {
  ScratchDir dir;
  // 249 characters and an extension: 253 of the 255 a name may have.
  const std::string name = std::string(249, 'n') + ".csv";
  OutputSet set;
  set.stageContent(dir / name, "long");
  set.commit();
  EXPECT_EQ(testing::readFile(dir / name), "long");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
}

TEST(OutputSet, AFailedWriteNamesTheTarget) {
  ScratchDir dir;
  // A name longer than the file system allows: creating the staged file fails.
  std::string tooLong = std::string(300, 'x') + ".csv";
  OutputSet set;
  std::string message = messageOf([&] { set.stageContent(dir / tooLong, "x"); });
  EXPECT_NE(message.find(tooLong), std::string::npos);
  EXPECT_EQ(message.find(".tavlo-"), std::string::npos) << message;
  EXPECT_NE(message.find("too long"), std::string::npos) << message;
}

TEST(OutputSet, TargetChecksNameTheProblem) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::filesystem::path target;
    const char* expected;
  } cases[] = {{dir / "nope" / "x.csv", "does not exist"}, {dir / "sub", "is a directory"}};
  for (const Case& c : cases) {
    std::string message = messageOf([&] { OutputSet::checkTarget(c.target); });
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
  EXPECT_NO_THROW(OutputSet::checkTarget(dir / "fine.csv"));
}

// A process killed while it writes leaves its staging directory; removeLeftovers clears what
// that process left, and only that.
TEST(OutputSet, LeftoversOfAKilledWriterAreRemovedByItsPid) {
  ScratchDir dir;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OutputSet set;
    set.stageContent(dir / "a.csv", "partial");
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  OutputSet mine;
  mine.stageContent(dir / "b.csv", "mine");
  ASSERT_EQ(dir.entries().size(), 2u);
  OutputSet::removeLeftovers(dir.path(), child);
  ASSERT_EQ(dir.entries().size(), 1u);
  mine.commit();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"b.csv"});
}

} // namespace
} // namespace tavlo
