// The transaction of an upgrade: its journal as written and read back (a
// line cut short by a crash included), the rollback of every kind of step,
// by the run itself and by the next start after a crash, a second rollback
// over one already done, and the commit.

#include "download/install_transaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "deploy_test_util.h"
#include "platform/module.h"
#include "platform/native_path.h"
#include "platform/text_codec.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using Kind = JournalStep::Kind;

// A relative path written with '/' in the program's form.
std::string native(const std::string& path) {
  return replaceAll(path, "/", std::string(1, platform::kPathSeparator));
}

// A folder name outside ASCII, in the program's code page.
std::string levelsName() {
  return platform::wideToAnsi(L"\u5173\u5361 1");
}

class InstallTransactionTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = product_.ansi() + platform::kPathSeparator;
    put("a.dll", "old a");
    put("data/b.txt", "old b");
    put("data/" + levelsName() + "/level.txt", "old level");
    put("dropped.dll", "old dropped");
    put("install_record.json", "old record");
    before_ = snapshot();
  }

  fs::path pathOf(const std::string& relative) const {
    return platform::nativePathFromAnsi(dir_ + native(relative));
  }
  void put(const std::string& relative, const std::string& bytes) {
    fs::create_directories(pathOf(relative).parent_path());
    test::writeFile(pathOf(relative), bytes);
  }
  // Every file (with its bytes) and folder below the product folder.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> found;
    for (const auto& entry :
         fs::recursive_directory_iterator(product_.path())) {
      const std::string name =
          entry.path().lexically_relative(product_.path()).generic_u8string();
      found[name] =
          entry.is_directory() ? "<folder>" : test::readFile(entry.path());
    }
    return found;
  }
  // Writes a temporary beside `relative`, as unpacking does, and swaps it
  // into place, as the deployment's commit does, each after its step.
  void deploy(InstallTransaction& upgrade,
              const std::string& relative,
              const std::string& bytes) {
    ASSERT_TRUE(upgrade.noteStage(native(relative)));
    put(relative + ".tmp", bytes);
    ASSERT_TRUE(upgrade.keepBeforeWrite(native(relative)));
    fs::rename(pathOf(relative + ".tmp"), pathOf(relative));
  }
  // An upgrade up to the commit, taking every kind of step: a folder
  // made, a file replaced, a file added in the new folder, a temporary
  // written and never swapped, a dropped file kept and the record
  // replaced.
  void upgrade(InstallTransaction& upgrade) {
    ASSERT_TRUE(upgrade.begin(dir_));
    ASSERT_TRUE(upgrade.noteFolders(native("new/deep")));
    fs::create_directories(pathOf("new/deep"));
    deploy(upgrade, "a.dll", "new a");
    deploy(upgrade, "new/deep/c.dll", "new c");
    deploy(upgrade, "data/" + levelsName() + "/level.txt", "new level");
    ASSERT_TRUE(upgrade.noteStage(native("data/b.txt")));
    put("data/b.txt.tmp", "new b, not yet in place");
    std::string reason;
    EXPECT_EQ(InstallTransaction::Kept::kKept,
              upgrade.keep("dropped.dll", &reason))
        << reason;
    EXPECT_EQ(InstallTransaction::Kept::kNothing,
              upgrade.keep("never.dll", &reason));
    EXPECT_EQ(InstallTransaction::Kept::kKept,
              upgrade.keep("install_record.json", &reason));
    put("install_record.json", "new record");
  }
  // The journal's text of run 1.
  std::string journal() const {
    return test::readFile(pathOf(".korvel-txn/1/journal.txt"));
  }
  bool transactionFolderGone() const {
    return !fs::exists(pathOf(".korvel-txn"));
  }

  test::TempFolder product_;
  std::string dir_;
  std::map<std::string, std::string> before_;
};

TEST(InstallJournalTest, ReadsBackWholeLinesOnly) {
  const std::string header = journalHeader(4);
  const std::string keep = journalLine({Kind::kKeep, native("bin/a.dll"), "1"});
  const std::string add = journalLine({Kind::kAdd, "b.dll", ""});
  const std::string commit = journalLine({Kind::kCommit, "", ""});
  const struct {
    const char* name;
    std::string text;
    bool understood;
    size_t steps;
    bool committed;
    int passedOver;
  } cases[] = {
      {"whole", header + keep + add + commit, true, 2, true, 0},
      {"a last step cut short", header + keep + add.substr(0, 20), true, 1,
       false, 0},
      {"a commit cut short", header + keep + add + commit.substr(0, 10), true,
       2, false, 0},
      {"a last line without its line end",
       header + keep + add.substr(0, add.size() - 1), true, 1, false, 0},
      {"a path that climbs out",
       header + "{\"path\":\"../x.dll\",\"step\":\"add\"}\n" + add, true, 1,
       false, 1},
      {"an absolute path", header + "{\"path\":\"/etc/x\",\"step\":\"add\"}\n",
       true, 0, false, 1},
      {"a path in the journal's own folder",
       header + "{\"path\":\".Korvel-TXN/1/journal.txt\",\"step\":\"add\"}\n",
       true, 0, false, 1},
      {"a kept name that is no number",
       header + "{\"kept\":\"../a\",\"path\":\"a.dll\",\"step\":\"keep\"}\n",
       true, 0, false, 1},
      {"an unknown step", header + "{\"path\":\"a\",\"step\":\"move\"}\n" + add,
       true, 1, false, 1},
      {"no JSON", header + "keep 1 a.dll\n" + add, true, 1, false, 1},
      {"a header cut short", header.substr(0, 12), true, 0, false, 0},
      {"nothing", "", true, 0, false, 0},
      {"another version",
       "{\"journal\":\"korvel-install\",\"run\":1,\"version\":2}\n" + add,
       false, 0, false, 0},
      {"no header", add + keep, false, 0, false, 0},
  };
  for (const auto& c : cases) {
    Journal read;
    ASSERT_EQ(c.understood, readJournal(c.text, &read)) << c.name;
    if (!c.understood)
      continue;
    EXPECT_EQ(c.steps, read.steps.size()) << c.name;
    EXPECT_EQ(c.committed, read.committed) << c.name;
    EXPECT_EQ(c.passedOver, read.linesPassedOver) << c.name;
  }
}

TEST(InstallJournalTest, EveryStepComesBackAsItWasWritten) {
  const std::string odd =
      native(platform::wideToAnsi(L"\u5173\u5361 1/\"quoted\" name.txt"));
  const std::vector<JournalStep> steps = {
      {Kind::kStage, odd, ""},
      {Kind::kKeep, odd, "12"},
      {Kind::kAdd, "plain.dll", ""},
      {Kind::kFolder, native("a/b"), ""},
  };
  std::string text = journalHeader(1);
  for (const JournalStep& step : steps)
    text += journalLine(step);
  // One step a line, whatever the path holds.
  EXPECT_EQ(steps.size() + 1,
            static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  Journal read;
  ASSERT_TRUE(readJournal(text, &read));
  ASSERT_EQ(steps.size(), read.steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].kind, read.steps[i].kind) << i;
    EXPECT_EQ(steps[i].path, read.steps[i].path) << i;
    EXPECT_EQ(steps[i].kept, read.steps[i].kept) << i;
  }
  // Stored as UTF-8 with '/' between levels, on every system.
  EXPECT_NE(std::string::npos,
            text.find("\"path\":\"\xE5\x85\xB3\xE5\x8D\xA1 1/"))
      << text;
}

TEST_F(InstallTransactionTest, ARollbackUndoesEveryKindOfStep) {
  InstallTransaction transaction;
  upgrade(transaction);
  ASSERT_NE(before_, snapshot());
  testing::internal::CaptureStdout();
  transaction.rollBack();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(InstallTransaction::State::kRolledBack, transaction.state());
  EXPECT_EQ(before_, snapshot());
  EXPECT_TRUE(transactionFolderGone());
  EXPECT_NE(std::string::npos, log.find("file " + dir_ + "a.dll put back\n"))
      << log;
  EXPECT_NE(std::string::npos,
            log.find("file " + dir_ + native("new/deep/c.dll") +
                     " removed: the unfinished install had added it\n"))
      << log;
  EXPECT_NE(std::string::npos, log.find("4 files put back, 2 removed")) << log;
}

// A run that ends without its end (killed, a power cut) leaves the journal
// as it was: the next start in the folder undoes it.
TEST_F(InstallTransactionTest, TheNextStartUndoesWhatACrashLeft) {
  {
    InstallTransaction transaction;
    upgrade(transaction);
    transaction.forget();
  }
  ASSERT_FALSE(journal().empty());
  testing::internal::CaptureStdout();
  const InstallTransaction::Recovery recovery =
      InstallTransaction::recover(dir_);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, recovery.runs);
  EXPECT_EQ(4, recovery.filesPutBack);
  EXPECT_EQ(2, recovery.filesRemoved);
  EXPECT_EQ(0, recovery.failures);
  EXPECT_EQ(before_, snapshot());
  EXPECT_TRUE(transactionFolderGone());
  // Nothing is left to do.
  EXPECT_EQ(0, InstallTransaction::recover(dir_).runs);
}

// A rollback cut short, or one that could not put a file back, leaves the
// journal; undoing it again finishes the job and spoils nothing already
// put back.
TEST_F(InstallTransactionTest, ASecondRollbackOverAnInterruptedOneIsHarmless) {
  std::string text;
  {
    InstallTransaction transaction;
    upgrade(transaction);
    text = journal();
    transaction.forget();
  }
  // The replaced a.dll cannot go back: a folder stands in its place.
  fs::remove(pathOf("a.dll"));
  fs::create_directories(pathOf("a.dll"));
  testing::internal::CaptureStdout();
  InstallTransaction::Recovery recovery = InstallTransaction::recover(dir_);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, recovery.failures);
  EXPECT_EQ(3, recovery.filesPutBack);
  EXPECT_NE(std::string::npos,
            log.find("#### file " + dir_ +
                     "a.dll can't be put back: a folder is in its place\n"))
      << log;
  EXPECT_EQ(text, journal());

  fs::remove(pathOf("a.dll"));
  testing::internal::CaptureStdout();
  recovery = InstallTransaction::recover(dir_);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, recovery.failures);
  EXPECT_EQ(1, recovery.filesPutBack);
  EXPECT_EQ(before_, snapshot());
  EXPECT_TRUE(transactionFolderGone());

  // A crash after every file was back but before the journal went: the
  // same journal undone once more changes nothing.
  fs::create_directories(pathOf(".korvel-txn/1"));
  test::writeFile(pathOf(".korvel-txn/1/journal.txt"), text);
  testing::internal::CaptureStdout();
  recovery = InstallTransaction::recover(dir_);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, recovery.failures);
  EXPECT_EQ(0, recovery.filesPutBack + recovery.filesRemoved);
  EXPECT_EQ(before_, snapshot());
  EXPECT_TRUE(transactionFolderGone());
}

TEST_F(InstallTransactionTest, ACommitKeepsTheNewVersionAndNothingElse) {
  InstallTransaction transaction;
  upgrade(transaction);
  fs::remove(pathOf("data/b.txt.tmp"));
  // What a start finds when a crash came after the commit line but before
  // the kept files went.
  test::TempFolder copies;
  const fs::path copy = copies.path() / "txn";
  fs::copy(pathOf(".korvel-txn"), copy, fs::copy_options::recursive);
  const std::map<std::string, std::string> upgraded = [this] {
    std::map<std::string, std::string> files = snapshot();
    for (auto it = files.begin(); it != files.end();) {
      it = it->first.rfind(".korvel-txn", 0) == 0 ? files.erase(it)
                                                  : std::next(it);
    }
    return files;
  }();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(transaction.commit());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(InstallTransaction::State::kCommitted, transaction.state());
  EXPECT_EQ(upgraded, snapshot());
  EXPECT_EQ("new a", test::readFile(pathOf("a.dll")));
  EXPECT_FALSE(fs::exists(pathOf("dropped.dll")));

  fs::copy(copy, pathOf(".korvel-txn"), fs::copy_options::recursive);
  test::writeFile(pathOf(".korvel-txn/1/journal.txt"),
                  test::readFile(pathOf(".korvel-txn/1/journal.txt")) +
                      journalLine({Kind::kCommit, "", ""}));
  testing::internal::CaptureStdout();
  const InstallTransaction::Recovery recovery =
      InstallTransaction::recover(dir_);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, recovery.runs);
  EXPECT_EQ(0, recovery.filesPutBack + recovery.filesRemoved);
  EXPECT_EQ(upgraded, snapshot());
  EXPECT_TRUE(transactionFolderGone());
}

// Without a journal that can be written, nothing installed is touched.
TEST_F(InstallTransactionTest, WithoutAJournalNoFileIsReplaced) {
  // A file where the transaction's folder would be.
  put(".korvel-txn", "in the way");
  InstallTransaction transaction;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(transaction.begin(dir_));
  EXPECT_EQ(InstallTransaction::State::kBroken, transaction.state());
  EXPECT_FALSE(transaction.noteStage("a.dll"));
  EXPECT_FALSE(transaction.keepBeforeWrite("a.dll"));
  std::string reason;
  EXPECT_EQ(InstallTransaction::Kept::kFailed,
            transaction.keep("dropped.dll", &reason));
  transaction.rollBack();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ("old a", test::readFile(pathOf("a.dll")));
  EXPECT_EQ("old dropped", test::readFile(pathOf("dropped.dll")));
  EXPECT_NE(std::string::npos, log.find("#### install journal in " + dir_))
      << log;
}

// No step may reach the journal or a kept file.
TEST_F(InstallTransactionTest, TheJournalsFolderIsNoPlaceForAFile) {
  InstallTransaction transaction;
  ASSERT_TRUE(transaction.begin(dir_));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(
      transaction.keepBeforeWrite(native(".korvel-txn/1/journal.txt")));
  EXPECT_FALSE(transaction.noteStage(native(".KORVEL-TXN/1/1")));
  testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, journal().find("\"run\":1"));
  transaction.rollBack();
  EXPECT_EQ(before_, snapshot());
}

}  // namespace
}  // namespace korvel
