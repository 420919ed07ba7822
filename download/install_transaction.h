// An upgrade of a product folder that is whole or not at all.
//
// Every file is swapped into place whole, but a product is many files: an
// upgrade that fails part way (a package that fails its digest, a full
// disk, a refused file, a stop) or is cut short (a kill, a crash, a power
// cut) would leave some files of the new version beside the rest of the
// old one. So an upgrade is a transaction:
//  - Before a file that exists is replaced or removed, it is kept: moved
//    (a rename on the same volume, never a copy) into the run's folder in
//    the product folder, `<product>/.korvel-txn/<run>/`, under a number.
//  - A journal in that folder, `journal.txt`, lists each step (a temporary
//    file to be written, a file kept and under which number, a file added,
//    a folder made) before it is taken, each line flushed to the disk
//    first, so that whenever the run ends, the journal says how to undo
//    what it did.
//  - When every file is in place and the install record is written, a
//    commit line ends the journal; then the kept files and the journal go.
//  - Otherwise (a deployment that ended with any file not in place) the
//    steps are undone, the last first: every kept file is put back, every
//    added file and temporary file removed, every folder made removed when
//    empty.
//  - A program that starts in a product folder holding a journal without
//    its commit line (after a kill or a power cut) undoes it first, then
//    goes on (recover()).
// A fresh install (no install record in the folder) has no transaction:
// there is no earlier version to keep, and what it put in place stays for
// the next run to complete.
//
// Every act goes through platform::HeldFolder: the kept files, the journal
// and the files put back are reached from the product folder one level at
// a time, and no link on the way is followed. The journal lies in a folder
// that others may write, so it is read as outside input: a path that
// could lead out of the product folder, or a kept name that is not a
// number, is passed over with a log line (docs/formats.md has the format).
//
// One transaction at a time: its steps come from the deployment workers
// and the committer of the deployment and from the finish step, and each
// step (its journal line and its act together) is taken under the
// transaction's lock, which is taken with no other lock held and holds
// only the log's.

#ifndef DOWNLOAD_INSTALL_TRANSACTION_H_
#define DOWNLOAD_INSTALL_TRANSACTION_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace korvel {

// One step of the journal.
struct JournalStep {
  enum class Kind {
    kStage,   // `<path>.tmp` is about to be written beside `path`
    kKeep,    // the file at `path` is about to be moved to `kept`
    kAdd,     // a file is about to be put at `path`, where none was
    kFolder,  // the folder `path` is about to be made
    kCommit,  // the new version is whole and recorded: nothing to undo
  };
  Kind kind = Kind::kCommit;
  // Below the product folder, in the program's form (ANSI, the system's
  // separators); empty for kCommit.
  std::string path;
  // kKeep: the kept file's name in the run's folder (a number).
  std::string kept;
};

// A journal as read back.
struct Journal {
  std::vector<JournalStep> steps;  // in the order they were taken
  bool committed = false;          // it holds the commit line
  int linesPassedOver = 0;         // lines that are no step
};

// The journal's first line, for a run numbered `run`.
std::string journalHeader(int run);
// The line of `step`, with its line end.
std::string journalLine(const JournalStep& step);
// Reads the text of a journal. A last line without its line end (a write
// cut short) is not a step, and neither is a line that does not parse or
// names a path that could lead out of the folder (counted in
// linesPassedOver). False when the first line is not the header of a
// journal of this format's version: such a journal is not understood and
// must be left as it is.
bool readJournal(const std::string& text, Journal* journal);

// The transaction folder's name in the product folder.
std::string transactionFolderName();

class InstallTransaction {
 public:
  enum class State {
    kNone,        // not begun (a fresh install), or its end was cleaned up
    kOpen,        // begun: steps are journaled and taken
    kBroken,      // begun, but its journal cannot be written: every step
                  // is refused, so no file is replaced unkept
    kCommitted,   // ended whole
    kRolledBack,  // ended undone: the folder is as it was before it began
  };

  InstallTransaction();
  ~InstallTransaction();
  InstallTransaction(const InstallTransaction&) = delete;
  InstallTransaction& operator=(const InstallTransaction&) = delete;

  // What recover() did.
  struct Recovery {
    int runs = 0;  // unfinished runs undone (or cleaned up)
    int filesPutBack = 0;
    int filesRemoved = 0;  // added files and temporary files removed
    int failures = 0;      // steps that could not be undone; their journal
                           // stays for the next start
  };

  // Finishes what earlier runs left in `productDir` (ending with the
  // separator): every journal without its commit line is undone, the
  // newest run first, with a log line for every file put back or removed;
  // a committed one's kept files are removed. A run whose every step was
  // undone leaves nothing behind; one with a step that could not be (a
  // file in use, a link on the way) keeps its journal and its kept files
  // for the next start. Not for a folder whose transaction is open.
  static Recovery recover(const std::string& productDir);

  // Lets go of the transaction as it is (kNone), without undoing it: one
  // still open is left as a crash leaves it, for the next start to undo.
  void forget();

  // Begins the transaction of an upgrade of `productDir` (ending with the
  // separator): a new run folder and its journal. False when they cannot
  // be made: the transaction is then kBroken.
  bool begin(const std::string& productDir);

  State state() const;
  // Begun and not ended: kOpen or kBroken.
  bool active() const;

  // Before `<relative>.tmp` is written beside `relative` (below the
  // product folder). False when it could not be journaled: then it must
  // not be written.
  bool noteStage(const std::string& relative);

  // Before the folder `relative` is made: notes each of its levels that
  // does not exist yet. False when one could not be journaled.
  bool noteFolders(const std::string& relative);

  // Before a file is put at `relative` (below the product folder): the
  // entry there, a file or a link, is kept, or the file is noted as added
  // when there is none. False, with a log line, when that is refused (a
  // folder in the way, a link on the way, the journal cannot be written,
  // the rename is refused, a path inside the transaction folder): then
  // nothing must be put there.
  bool keepBeforeWrite(const std::string& relative);

  // What keep() found.
  enum class Kept { kKept, kNothing, kFailed };
  // Keeps the file at `relative` (a file the new version no longer has, or
  // the install record about to be written anew): moved into the run's
  // folder, so that it is gone from the product and comes back on a
  // rollback. kFailed with `*reason` when it stays where it is.
  Kept keep(const std::string& relative, std::string* reason);

  // Every file is in place and the install record written: the journal's
  // commit line, then the kept files, the journal and the run's folder go.
  // False when the commit line could not be written: the transaction is
  // still open, and should be rolled back.
  bool commit();

  // Undoes every step taken, the last first, and ends the transaction
  // (kRolledBack). Files that could not be put back are logged, and they
  // and the journal stay for the next start.
  void rollBack();

 private:
  // Journals `step`, under the lock. False (and kBroken) when it cannot be
  // written whole to the disk.
  bool recordLocked(const JournalStep& step);
  // keep(), and with `noteAdded` the note of a file added where there is
  // none (reason empty when the journal's failure is logged already).
  Kept keepOrNote(const std::string& relative,
                  bool noteAdded,
                  std::string* reason);
  // Closes the journal and lets the run's folder go, under the lock.
  void releaseLocked();

  mutable std::mutex lock_;
  State state_ = State::kNone;
  std::string productDir_;
  int run_ = 0;
  int keptCount_ = 0;
  std::unique_ptr<platform::HeldFolder> runFolder_;
  platform::File journal_;
};

}  // namespace korvel

#endif  // DOWNLOAD_INSTALL_TRANSACTION_H_
