#include "download/install_transaction.h"

#include <json/json.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/safe_path.h"
#include "platform/module.h"
#include "platform/text_codec.h"

namespace korvel {

namespace {

constexpr auto kTransactionFolder = KORVEL_SCRAMBLE(".korvel-txn");
constexpr auto kJournalName = KORVEL_SCRAMBLE("journal.txt");
constexpr auto kTemporarySuffix = KORVEL_SCRAMBLE(".tmp");

// The journal's keys and values (docs/formats.md).
constexpr char kJournalKey[] = "journal";
constexpr char kJournalKind[] = "korvel-install";
constexpr char kVersionKey[] = "version";
constexpr int kJournalVersion = 1;
constexpr char kRunKey[] = "run";
constexpr char kStepKey[] = "step";
constexpr char kPathKey[] = "path";
constexpr char kKeptKey[] = "kept";
constexpr struct {
  JournalStep::Kind kind;
  const char* name;
} kStepNames[] = {
    {JournalStep::Kind::kStage, "stage"},
    {JournalStep::Kind::kKeep, "keep"},
    {JournalStep::Kind::kAdd, "add"},
    {JournalStep::Kind::kFolder, "folder"},
    {JournalStep::Kind::kCommit, "commit"},
};

constexpr auto kBeginLog = KORVEL_SCRAMBLE_FORMAT(
    "upgrade of %s: every file it replaces is kept in %s until the upgrade "
    "is whole\n");
constexpr auto kBeginFailedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### install journal in %s can't be made (%s): no installed file is "
    "replaced\n");
constexpr auto kJournalFailedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### install journal %s can't be written: no installed file is "
    "replaced from now on\n");
constexpr auto kNotJournaledLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s not replaced: the install journal can't be written\n");
constexpr auto kInOwnFolderLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s refused: it lies in the folder of the install journal\n");
constexpr auto kNotKeptLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s not replaced: it can't be kept (%s)\n");
constexpr auto kCommittedLog = KORVEL_SCRAMBLE_FORMAT(
    "upgrade of %s is whole: the files it replaced are removed\n");
constexpr auto kKeptStaysLog =
    KORVEL_SCRAMBLE_FORMAT("#### kept file %s can't be removed yet: %s\n");
constexpr auto kRollbackLog = KORVEL_SCRAMBLE_FORMAT(
    "rolling back the unfinished install in %s (run %d)\n");
constexpr auto kPutBackLog = KORVEL_SCRAMBLE_FORMAT("file %s put back\n");
constexpr auto kRemovedLog = KORVEL_SCRAMBLE_FORMAT(
    "file %s removed: the unfinished install had added it\n");
constexpr auto kNotPutBackLog =
    KORVEL_SCRAMBLE_FORMAT("#### file %s can't be put back: %s\n");
constexpr auto kNotRemovedLog =
    KORVEL_SCRAMBLE_FORMAT("#### file %s can't be removed: %s\n");
constexpr auto kRolledBackLog = KORVEL_SCRAMBLE_FORMAT(
    "the unfinished install in %s is rolled back: %d files put back, %d "
    "removed\n");
constexpr auto kRollbackIncompleteLog = KORVEL_SCRAMBLE_FORMAT(
    "#### the unfinished install in %s is not wholly rolled back: %d steps "
    "stay for the next start\n");
constexpr auto kCleanedUpLog = KORVEL_SCRAMBLE_FORMAT(
    "the install in %s (run %d) had ended whole: its kept files are "
    "removed\n");
constexpr auto kJournalRefusedLog =
    KORVEL_SCRAMBLE_FORMAT("#### install journal %s refused: %s\n");
constexpr auto kJournalUnknownLog = KORVEL_SCRAMBLE_FORMAT(
    "#### install journal %s is not one this installer reads: left as it "
    "is\n");
constexpr auto kLinesPassedOverLog = KORVEL_SCRAMBLE_FORMAT(
    "#### install journal %s: %d lines are no step, passed over\n");

std::string separator() {
  return std::string(1, platform::kPathSeparator);
}

// A path of the program (ANSI, system separators) as the journal keeps it:
// UTF-8 with '/' between levels, as the install record does.
std::string storedPath(const std::string& path) {
  return replaceAll(ansiToUtf8(path), separator(), "/");
}

// A stored path back in the program's form; false when it could lead out
// of the product folder or names nothing.
bool programPath(const std::string& stored, std::string* path) {
  std::vector<std::wstring> parts;
  if (!splitRelativePath(platform::utf8ToWide(stored), &parts,
                         PathRule::kStaysBelow) ||
      parts.empty())
    return false;
  *path = platform::wideToAnsi(
      joinPath(parts, static_cast<wchar_t>(platform::kPathSeparator)));
  return true;
}

// A kept file's name: a number, as the transaction gives them.
bool isNumber(const std::string& text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The first level of `relative`.
std::string topLevelOf(std::string relative) {
  for (std::string up = platform::folderOfRelative(relative); !up.empty();
       up = platform::folderOfRelative(relative))
    relative = up;
  return relative;
}

// Whether `relative` lies in the transaction folder (ASCII case ignored,
// as Windows names files): no step may touch the journal or a kept file.
bool inTransactionFolder(const std::string& relative) {
  return asciiLower(topLevelOf(relative)) ==
         asciiLower(kTransactionFolder.str());
}

std::string runFolderOf(int run) {
  return kTransactionFolder.str() + separator() + std::to_string(run);
}

std::string oneLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

bool parseLine(const std::string& line, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(line.data(), line.data() + line.size(), value,
                       &errors) &&
         value->isObject();
}

bool readStep(const Json::Value& line, JournalStep* step) {
  if (!line[kStepKey].isString())
    return false;
  const std::string name = line[kStepKey].asString();
  const auto known =
      std::find_if(std::begin(kStepNames), std::end(kStepNames),
                   [&name](const auto& entry) { return name == entry.name; });
  if (known == std::end(kStepNames))
    return false;
  step->kind = known->kind;
  if (step->kind == JournalStep::Kind::kCommit)
    return true;
  if (!line[kPathKey].isString() ||
      !programPath(line[kPathKey].asString(), &step->path) ||
      inTransactionFolder(step->path))
    return false;
  if (step->kind != JournalStep::Kind::kKeep)
    return true;
  if (!line[kKeptKey].isString() || !isNumber(line[kKeptKey].asString()))
    return false;
  step->kept = line[kKeptKey].asString();
  return true;
}

// The numbered run folders of the transaction folder of `productDir`, the
// newest (highest) first; empty when there is none or it cannot be held.
std::vector<int> runsIn(const std::string& productDir) {
  std::vector<int> runs;
  const platform::HeldFolder folder(productDir, kTransactionFolder.str(),
                                    false);
  if (!folder.held()) {
    if (folder.walk() == platform::FolderWalk::kThroughLink) {
      logLine(kJournalRefusedLog, folder.path().c_str(),
              platform::walkFailureText(folder).c_str());
    }
    return runs;
  }
  platform::forEachInFolder(folder.entryPath(std::string()),
                            [&runs](const platform::FolderEntry& entry) {
                              if (isNumber(entry.name))
                                runs.push_back(std::stoi(entry.name));
                              return true;
                            });
  std::sort(runs.rbegin(), runs.rend());
  return runs;
}

// Removes the run folder `run` of `productDir` when it is empty, and the
// transaction folder when that leaves it empty.
void removeRunFolder(const std::string& productDir, int run) {
  {
    const platform::HeldFolder parent(productDir, kTransactionFolder.str(),
                                      false);
    static_cast<void>(parent.removeFolderIfEmpty(std::to_string(run)));
  }
  const platform::HeldFolder top(productDir, std::string(), false);
  static_cast<void>(top.removeFolderIfEmpty(kTransactionFolder.str()));
}

// Removes the file (or link) at `relative` below `productDir`, if any, for
// an undo; logs what it did. A folder there is none of the run's (it only
// ever wrote files) and stays. False when a file stays.
bool removeForUndo(const std::string& productDir,
                   const std::string& relative,
                   InstallTransaction::Recovery* recovery) {
  const platform::HeldFolder folder(
      productDir, platform::folderOfRelative(relative), false);
  if (folder.walk() == platform::FolderWalk::kMissing)
    return true;
  const std::string name = platform::nameOfRelative(relative);
  std::string reason;
  if (!folder.held()) {
    reason = platform::walkFailureText(folder);
  } else if (folder.entryKind(name) == platform::EntryKind::kFolder) {
    return true;
  } else {
    switch (folder.removeEntry(name, &reason)) {
      case platform::EntryRemoval::kRemoved:
        logLine(kRemovedLog, (productDir + relative).c_str());
        ++recovery->filesRemoved;
        return true;
      case platform::EntryRemoval::kNothing:
        return true;
      case platform::EntryRemoval::kFailed:
        break;
    }
  }
  logLine(kNotRemovedLog, (productDir + relative).c_str(), reason.c_str());
  return false;
}

// Puts the kept file `step.kept` of `run` back at `step.path`, if it is
// still kept. False when it stays kept.
bool putBack(const std::string& productDir,
             const platform::HeldFolder& run,
             const JournalStep& step,
             InstallTransaction::Recovery* recovery) {
  if (run.entryKind(step.kept) == platform::EntryKind::kNone)
    return true;  // back already, or the move never happened
  const std::string target = productDir + step.path;
  // The file's folder was there when it was kept; should it have gone
  // since, it is made again, never through a link.
  const platform::HeldFolder folder(
      productDir, platform::folderOfRelative(step.path), true);
  const std::string name = platform::nameOfRelative(step.path);
  std::string reason;
  if (!folder.held())
    reason = platform::walkFailureText(folder);
  else if (folder.entryKind(name) == platform::EntryKind::kFolder)
    reason = "a folder is in its place";
  else if (!run.moveEntryTo(step.kept, folder, name))
    reason = "the system refused to move it";
  if (!reason.empty()) {
    logLine(kNotPutBackLog, target.c_str(), reason.c_str());
    return false;
  }
  logLine(kPutBackLog, target.c_str());
  ++recovery->filesPutBack;
  return true;
}

// Undoes one step. False when it could not be.
bool undo(const std::string& productDir,
          const platform::HeldFolder& run,
          const JournalStep& step,
          InstallTransaction::Recovery* recovery) {
  switch (step.kind) {
    case JournalStep::Kind::kStage:
      return removeForUndo(productDir, step.path + kTemporarySuffix.str(),
                           recovery);
    case JournalStep::Kind::kAdd:
      return removeForUndo(productDir, step.path, recovery);
    case JournalStep::Kind::kKeep:
      return putBack(productDir, run, step, recovery);
    case JournalStep::Kind::kFolder: {
      // A folder that holds something now (a file that could not be
      // removed is logged already) stays.
      const platform::HeldFolder parent(
          productDir, platform::folderOfRelative(step.path), false);
      return !parent.held() ||
             parent.removeFolderIfEmpty(platform::nameOfRelative(step.path)) !=
                 platform::FolderRemoval::kFailed;
    }
    case JournalStep::Kind::kCommit:
      break;
  }
  return true;
}

// Ends the run folder `run` of `productDir` as its journal says: undone
// when it is not committed (or `undoCommitted`), its kept files removed
// when it is. Adds to `recovery`.
void endRun(const std::string& productDir,
            int run,
            bool undoCommitted,
            InstallTransaction::Recovery* recovery) {
  std::string text;
  Journal journal;
  {
    const platform::HeldFolder folder(productDir, runFolderOf(run), false);
    if (!folder.held())
      return;
    const std::string journalPath = folder.path() + kJournalName.str();
    switch (folder.entryKind(kJournalName.str())) {
      case platform::EntryKind::kNone:
        break;  // made before its journal: nothing was done
      case platform::EntryKind::kFile:
        if (platform::readFile(folder.entryPath(kJournalName.str()), &text))
          break;
        [[fallthrough]];
      default:
        logLine(kJournalRefusedLog, journalPath.c_str(),
                "it is no file that can be read");
        ++recovery->failures;
        return;
    }
    if (!text.empty() && !readJournal(text, &journal)) {
      logLine(kJournalUnknownLog, journalPath.c_str());
      ++recovery->failures;
      return;
    }
    if (journal.linesPassedOver > 0) {
      logLine(kLinesPassedOverLog, journalPath.c_str(),
              journal.linesPassedOver);
    }
    ++recovery->runs;
    int failures = 0;
    if (journal.committed && !undoCommitted) {
      // The new version is whole and recorded: what it replaced goes.
      for (const JournalStep& step : journal.steps) {
        if (step.kind != JournalStep::Kind::kKeep)
          continue;
        std::string reason;
        if (folder.removeEntry(step.kept, &reason) ==
            platform::EntryRemoval::kFailed) {
          logLine(kKeptStaysLog, (folder.path() + step.kept).c_str(),
                  reason.c_str());
          ++failures;
        }
      }
      if (failures == 0)
        logLine(kCleanedUpLog, productDir.c_str(), run);
    } else {
      if (!journal.steps.empty())
        logLine(kRollbackLog, productDir.c_str(), run);
      const int putBefore = recovery->filesPutBack;
      const int removedBefore = recovery->filesRemoved;
      for (auto step = journal.steps.rbegin(); step != journal.steps.rend();
           ++step) {
        if (!undo(productDir, folder, *step, recovery))
          ++failures;
      }
      if (failures > 0) {
        logLine(kRollbackIncompleteLog, productDir.c_str(), failures);
      } else if (!journal.steps.empty()) {
        logLine(kRolledBackLog, productDir.c_str(),
                recovery->filesPutBack - putBefore,
                recovery->filesRemoved - removedBefore);
      }
    }
    recovery->failures += failures;
    // While a step stays undone, the journal stays to say how to undo it.
    if (failures > 0)
      return;
    static_cast<void>(folder.removeEntry(kJournalName.str(), nullptr));
  }
  removeRunFolder(productDir, run);
}

// Removes what run `run` of `productDir` kept, and its journal, whatever
// the journal says: a later run has made the product whole since.
void discardRun(const std::string& productDir, int run) {
  {
    const platform::HeldFolder folder(productDir, runFolderOf(run), false);
    if (!folder.held())
      return;
    std::vector<std::string> names;
    platform::forEachInFolder(folder.entryPath(std::string()),
                              [&names](const platform::FolderEntry& entry) {
                                names.push_back(entry.name);
                                return true;
                              });
    for (const std::string& name : names) {
      if (isNumber(name) || name == kJournalName.str())
        static_cast<void>(folder.removeEntry(name, nullptr));
    }
  }
  removeRunFolder(productDir, run);
}

}  // namespace

std::string transactionFolderName() {
  return kTransactionFolder.str();
}

std::string journalHeader(int run) {
  Json::Value header(Json::objectValue);
  header[kJournalKey] = kJournalKind;
  header[kVersionKey] = kJournalVersion;
  header[kRunKey] = run;
  return oneLine(header);
}

std::string journalLine(const JournalStep& step) {
  Json::Value line(Json::objectValue);
  for (const auto& entry : kStepNames) {
    if (entry.kind == step.kind)
      line[kStepKey] = entry.name;
  }
  if (step.kind != JournalStep::Kind::kCommit)
    line[kPathKey] = storedPath(step.path);
  if (step.kind == JournalStep::Kind::kKeep)
    line[kKeptKey] = step.kept;
  return oneLine(line);
}

bool readJournal(const std::string& text, Journal* journal) {
  Journal read;
  size_t start = 0;
  bool header = false;
  // Only whole lines count: a last line without its line end was cut short
  // by the end of the run, and the step it began to note was never taken.
  for (size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    Json::Value line;
    const bool parsed = parseLine(text.substr(start, end - start), &line);
    if (!header) {
      if (!parsed || !line[kJournalKey].isString() ||
          line[kJournalKey].asString() != kJournalKind ||
          !line[kVersionKey].isInt() ||
          line[kVersionKey].asInt() != kJournalVersion)
        return false;
      header = true;
      continue;
    }
    JournalStep step;
    if (!parsed || !readStep(line, &step)) {
      ++read.linesPassedOver;
      continue;
    }
    if (step.kind == JournalStep::Kind::kCommit)
      read.committed = true;
    else
      read.steps.push_back(std::move(step));
  }
  // A journal whose header was cut short (or that is empty) holds no step:
  // it was cut short before the first one.
  *journal = std::move(read);
  return true;
}

InstallTransaction::InstallTransaction() = default;

// A transaction still open is left as a crash leaves it: its journal says
// how the next start undoes it.
InstallTransaction::~InstallTransaction() {
  std::lock_guard<std::mutex> guard(lock_);
  releaseLocked();
}

InstallTransaction::Recovery InstallTransaction::recover(
    const std::string& productDir) {
  Recovery recovery;
  // The newest run first: an older one that could not be wholly undone
  // lies below it.
  for (int run : runsIn(productDir))
    endRun(productDir, run, false, &recovery);
  return recovery;
}

void InstallTransaction::forget() {
  std::lock_guard<std::mutex> guard(lock_);
  releaseLocked();
  state_ = State::kNone;
}

bool InstallTransaction::begin(const std::string& productDir) {
  std::lock_guard<std::mutex> guard(lock_);
  releaseLocked();
  productDir_ = productDir;
  keptCount_ = 0;
  state_ = State::kBroken;
  std::vector<int> runs = runsIn(productDir);
  run_ = runs.empty() ? 1 : runs.front() + 1;
  const std::string relative = runFolderOf(run_);
  runFolder_ =
      std::make_unique<platform::HeldFolder>(productDir, relative, true);
  if (!runFolder_->held()) {
    logLine(kBeginFailedLog, productDir.c_str(),
            platform::walkFailureText(*runFolder_).c_str());
    releaseLocked();
    return false;
  }
  journal_ = runFolder_->createEntry(kJournalName.str());
  const std::string header = journalHeader(run_);
  if (!journal_ ||
      std::fwrite(header.data(), 1, header.size(), journal_.get()) !=
          header.size() ||
      !platform::syncFile(journal_.get())) {
    logLine(kBeginFailedLog, productDir.c_str(),
            "its journal can't be written");
    releaseLocked();
    return false;
  }
  // The run's folder and its journal are entries of the folders above:
  // those must last too before anything is moved into them.
  bool durable = runFolder_->syncEntries();
  durable = platform::HeldFolder(productDir, kTransactionFolder.str(), false)
                .syncEntries() &&
            durable;
  durable =
      platform::HeldFolder(productDir, std::string(), false).syncEntries() &&
      durable;
  if (!durable) {
    logLine(kBeginFailedLog, productDir.c_str(),
            "its folder can't be made durable");
    releaseLocked();
    return false;
  }
  state_ = State::kOpen;
  logLine(kBeginLog, productDir.c_str(), runFolder_->path().c_str());
  return true;
}

InstallTransaction::State InstallTransaction::state() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

bool InstallTransaction::active() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_ == State::kOpen || state_ == State::kBroken;
}

bool InstallTransaction::recordLocked(const JournalStep& step) {
  if (state_ != State::kOpen)
    return false;
  const std::string line = journalLine(step);
  if (std::fwrite(line.data(), 1, line.size(), journal_.get()) == line.size() &&
      platform::syncFile(journal_.get()))
    return true;
  state_ = State::kBroken;
  logLine(kJournalFailedLog, (runFolder_->path() + kJournalName.str()).c_str());
  return false;
}

void InstallTransaction::releaseLocked() {
  journal_.reset();
  runFolder_.reset();
}

bool InstallTransaction::noteStage(const std::string& relative) {
  std::lock_guard<std::mutex> guard(lock_);
  if (state_ != State::kOpen) {
    logLine(kNotJournaledLog, (productDir_ + relative).c_str());
    return false;
  }
  if (inTransactionFolder(relative)) {
    logLine(kInOwnFolderLog, (productDir_ + relative).c_str());
    return false;
  }
  return recordLocked({JournalStep::Kind::kStage, relative, std::string()});
}

bool InstallTransaction::noteFolders(const std::string& relative) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> levels;
  for (std::string level = relative; !level.empty();
       level = platform::folderOfRelative(level))
    levels.push_back(level);
  // From the top down: a level below a missing one is missing too.
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    const platform::HeldFolder parent(
        productDir_, platform::folderOfRelative(*level), false);
    const bool missing =
        parent.walk() == platform::FolderWalk::kMissing ||
        (parent.held() && parent.entryKind(platform::nameOfRelative(*level)) ==
                              platform::EntryKind::kNone);
    if (missing &&
        !recordLocked({JournalStep::Kind::kFolder, *level, std::string()}))
      return false;
  }
  return true;
}

bool InstallTransaction::keepBeforeWrite(const std::string& relative) {
  std::string reason;
  switch (keepOrNote(relative, true, &reason)) {
    case Kept::kKept:
    case Kept::kNothing:
      return true;
    case Kept::kFailed:
      break;
  }
  if (!reason.empty())
    logLine(kNotKeptLog, (productDir_ + relative).c_str(), reason.c_str());
  return false;
}

InstallTransaction::Kept InstallTransaction::keep(const std::string& relative,
                                                  std::string* reason) {
  return keepOrNote(relative, false, reason);
}

InstallTransaction::Kept InstallTransaction::keepOrNote(
    const std::string& relative,
    bool noteAdded,
    std::string* reason) {
  std::lock_guard<std::mutex> guard(lock_);
  if (state_ != State::kOpen) {
    *reason = "the install journal can't be written";
    return Kept::kFailed;
  }
  if (inTransactionFolder(relative)) {
    *reason = "it lies in the folder of the install journal";
    return Kept::kFailed;
  }
  const platform::HeldFolder folder(
      productDir_, platform::folderOfRelative(relative), false);
  const std::string name = platform::nameOfRelative(relative);
  platform::EntryKind kind = platform::EntryKind::kNone;
  if (folder.held()) {
    kind = folder.entryKind(name);
  } else if (folder.walk() != platform::FolderWalk::kMissing) {
    *reason = platform::walkFailureText(folder);
    return Kept::kFailed;
  }
  switch (kind) {
    case platform::EntryKind::kNone:
      if (noteAdded &&
          !recordLocked({JournalStep::Kind::kAdd, relative, std::string()})) {
        reason->clear();  // the journal's failure is logged
        return Kept::kFailed;
      }
      return Kept::kNothing;
    case platform::EntryKind::kFolder:
      *reason = "a folder is in its place";
      return Kept::kFailed;
    case platform::EntryKind::kFile:
    case platform::EntryKind::kLink:
      break;
  }
  const std::string kept = std::to_string(keptCount_ + 1);
  if (!recordLocked({JournalStep::Kind::kKeep, relative, kept})) {
    *reason = "the install journal can't be written";
    return Kept::kFailed;
  }
  ++keptCount_;
  if (!folder.moveEntryTo(name, *runFolder_, kept)) {
    *reason = "the system refused to move it";
    return Kept::kFailed;
  }
  return Kept::kKept;
}

bool InstallTransaction::commit() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!recordLocked({JournalStep::Kind::kCommit, std::string(), std::string()}))
    return false;
  state_ = State::kCommitted;
  releaseLocked();
  // From the commit line on, a start that finds the journal only removes
  // what it kept; so does this, and the older runs' leftovers are of no
  // use any more either: the product is whole.
  Recovery recovery;
  endRun(productDir_, run_, false, &recovery);
  for (int run : runsIn(productDir_)) {
    if (run != run_)
      discardRun(productDir_, run);
  }
  if (recovery.failures == 0)
    logLine(kCommittedLog, productDir_.c_str());
  return true;
}

void InstallTransaction::rollBack() {
  std::lock_guard<std::mutex> guard(lock_);
  if (state_ != State::kOpen && state_ != State::kBroken)
    return;
  releaseLocked();
  // The journal on the disk holds every step taken: each was written there
  // before it was taken. A commit line that reached it although its write
  // failed does not count here.
  Recovery recovery;
  endRun(productDir_, run_, true, &recovery);
  state_ = State::kRolledBack;
}

}  // namespace korvel
