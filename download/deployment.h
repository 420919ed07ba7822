// The deployment of a run's packages into the install folder, beside the
// download manager that drives it (download_manager.h says how a run goes
// and in which order locks are taken). For each item of the manifest it
// prepares the package (checks the SHA-256 of its bytes against the
// manifest's, and only then unpacks it beside its target and reads the
// digest of what came out), commits it (swaps the file into place, counts it,
// writes its log lines, reports a failure), knows whether it is in place,
// and fetches again from the network a package that came from the cache
// and failed, or whose bytes were not the published ones.
//
// On an upgrade every write into the install folder goes through the
// upgrade's transaction (install_transaction.h): a package's temporary
// file, and any other entry it holds, is noted in the journal before the
// package is unpacked (on the thread that prepares it), and the file at a
// target is kept before the checked file replaces it (on the committer).
//
// The SHA-256 of a whole file from the network is computed as its bytes
// arrive (the download's client does it); that of a file joined from its
// ranges or taken from the cache once over the buffer, on the thread that
// would unpack it, beside the download of the packages after it. A package
// whose bytes differ never reaches the 7z reader.
//
// An item's package (results_[i]) and what its preparation found
// (prepared_[i]) pass through four hands. Each hand-off goes through a
// lock, so exactly one thread touches them at a time:
//  1. A download thread of the pool: the worker that opened file i fills
//     results_[i] (for a file in ranges, each range's worker writes its own
//     place of the buffer). Once the pool has judged the file, it calls
//     arrived(i) under its run's lock and never touches results_[i] again.
//  2. Arrival: arrived(i) hands the item to the deploy queue, under the
//     queue's lock, as ready (a package to prepare) or failed (a failed
//     download, or a file found in place). Until a thread takes it from the
//     queue, none touches it.
//  3. A deployment worker that takes i from the queue (takeNext), or the
//     committer that takes it in its turn (Turn::kTake), owns both: it
//     unpacks and checks, fills prepared_[i], gives the package's buffer to
//     the shelf and its held bytes back to the pool, and hands the item on
//     with DeployQueue::prepared().
//  4. The committer, the thread of deploy() (the install worker), owns the
//     item once its turn has come (waitForTurn): it reads both, commits, and
//     empties prepared_[i]. inPlace_ and refetch_ are the committer's alone.
// refetch() runs on the committer's thread after the download's thread and
// every deployment worker have been joined, so it owns every item; so do
// startRun() and plan(), which run before the download starts.
// findInPlace() reads only the entries and reaches the pool through its
// calls. The counters are atomic: any thread may read them.

#ifndef DOWNLOAD_DEPLOYMENT_H_
#define DOWNLOAD_DEPLOYMENT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/cancellation.h"
#include "download/buffer_shelf.h"
#include "download/deploy_events.h"
#include "download/deploy_queue.h"
#include "download/download_pool.h"
#include "download/download_types.h"
#include "download/install_transaction.h"
#include "download/package_cache.h"

namespace korvel {

// Most packages unpacked and checked at once (build setting
// KORVEL_MAX_DEPLOY_WORKERS, 4 unless the build says otherwise); fewer on a
// machine with fewer cores.
#ifndef KORVEL_MAX_DEPLOY_WORKERS
#define KORVEL_MAX_DEPLOY_WORKERS 4
#endif
inline constexpr int kMaxDeployWorkers = KORVEL_MAX_DEPLOY_WORKERS;

// Most bytes of packages held in memory at once, downloading or waiting to
// be deployed, once the install folder is known (build setting
// KORVEL_DEPLOY_HOLD_LIMIT, 128 MiB unless the build says otherwise): the
// download goes no further ahead of the deployment than this, so memory
// follows what is in flight and deployed packages' buffers serve the next
// ones. Before the folder is known, every package is kept.
#ifndef KORVEL_DEPLOY_HOLD_LIMIT
#define KORVEL_DEPLOY_HOLD_LIMIT 134217728
#endif
inline constexpr int64_t kDeployHoldLimit = KORVEL_DEPLOY_HOLD_LIMIT;

class Deployment {
 public:
  // A deployment of the packages of `entries` (the manager's list, which
  // stays unchanged from plan() to the end of the run), which `pool`
  // downloads into buffers lent by `shelf` and keeps in `cache`.
  Deployment(const std::vector<DownloadEntry>& entries,
             CDownloadPool& pool,
             BufferShelf& shelf,
             PackageCache& cache);
  Deployment(const Deployment&) = delete;
  Deployment& operator=(const Deployment&) = delete;

  // The stop of the run (null, at first: none). Once it comes, deploy()
  // commits nothing more: no package starts unpacking, the one being
  // unpacked stops at its next block, and the temporary files of the
  // packages prepared but not committed are removed, so the install
  // folder holds only whole files; what was committed before stays. Set
  // before deploy().
  void setCancellation(const Cancellation* cancel) { cancel_ = cancel; }

  // A run begins: the counters and the times are zero and nothing is
  // noted for refetch().
  void startRun();

  // The transaction of an upgrade, through which every file the
  // deployment writes into the install folder is first kept or noted
  // (install_transaction.h); null for a fresh install, whose files are
  // written as they come. Set before deploy(); startRun() clears it.
  void useTransaction(InstallTransaction* transaction) {
    transaction_ = transaction;
  }

  // Starts over with the entries as they are now: no result, nothing
  // arrived or in place, and the pool keeps every package (no hold limit)
  // until deploy() starts.
  void plan();

  // The results of the entries, results()[i] for entries[i]: the pool's
  // run fills them (the first hand of the four above).
  std::vector<DownloadResult>& results() { return results_; }

  // The pool has judged file `index` (its FileDone, under its run's lock):
  // the item waits for its preparation, or for its commit when it has no
  // package (failed, or found in place). Never blocks on the pool.
  void arrived(size_t index);

  // Finds the items whose target is already in `deployDir` with the
  // manifest's digest (an empty digest never matches): before the download
  // (`ahead` set) every item, into `ahead`; during it, the items the pool
  // has not opened yet, each skipped there at once. An item that opens
  // meanwhile is fetched as usual.
  void findInPlace(const std::string& deployDir, std::vector<size_t>* ahead);

  // Unpacks, checks and swaps every package into `deployDir` as it arrives,
  // on the deployment workers, committing in manifest order on this
  // thread; returns once every item is committed, or, when the run is
  // stopped, once the workers have ended (see setCancellation). A failed
  // download is reported to `events`; a file that fails is logged and left out,
  // except that one from the cache, and any package whose SHA-256 differs, is
  // noted for refetch(). Without a worker thread
  // to be had, this thread prepares each package in its turn.
  void deploy(const std::string& deployDir, DeployEvents& events);

  // Fetches from the network, one after another, the packages noted in
  // deploy(), and deploys each; a failure now (a SHA-256 that differs
  // again among them) is reported like any other, unless it set another
  // of the item's servers aside: then the package is fetched once more,
  // from the next. The download has ended.
  void refetch(const std::string& deployDir, DeployEvents& events);

  // The items put in place or found there by the last deploy() and
  // refetch(), in manifest order. Read after they have returned.
  std::vector<size_t> itemsInPlace() const;

  // Sum of the entry sizes of the items in place, and how many they are.
  int32_t deployedBytes() const { return deployedBytes_.load(); }
  size_t deployedFiles() const { return deployedFiles_.load(); }

  // Bytes of the run's completed downloads, refetched packages included
  // (the one that failed no longer counts).
  int64_t downloadedBytes() const {
    return downloadedBefore_.load() + pool_.downloadedBytes();
  }

  // Milliseconds spent unpacking, and reading digests (also those of the
  // files found in place), summed over the packages.
  int extractTimeMs() const { return extractTimeMs_.load(); }
  int md5TimeMs() const { return md5TimeMs_.load(); }
  // Milliseconds spent on the packages' SHA-256, summed over them.
  int sha256TimeMs() const { return sha256TimeMs_.load(); }

 private:
  // What preparing a package found, kept for its commit.
  struct Prepared {
    std::string log;  // the lines unpacking wrote
    // The SHA-256 of the package's bytes, and whether it is the manifest's
    // (only then was the package unpacked).
    std::string sha256;
    bool published = false;
    bool unpacked = false;  // the temporary file is there
    bool whole = false;     // every entry of the package was written
    std::string digest;     // its MD5 (empty: unreadable)
    int32_t bytes = 0;      // the package's size
    std::string refusedAt;  // a link on the way to its folder: not unpacked
    // The upgrade's journal could not note what unpacking would write:
    // not unpacked.
    bool unjournaled = false;
  };

  // The deployment workers, each preparing what the queue hands out until
  // it closes; as many as the machine allows, perhaps none.
  std::vector<std::thread> startWorkers(const std::string& deployDir);
  // How many workers this machine should have.
  static int workerCount();

  // Unpacks item `index` below `deployDir` and checks what it produced;
  // gives its memory back. On the thread that owns the item (hand 3).
  void prepare(const std::string& deployDir, size_t index);
  // Notes in the upgrade's journal what unpacking item `index`'s package
  // will write: its temporary file, and any other entry of the package
  // (kept or noted as added, with the folders it makes). False when that
  // was refused: the package must not be unpacked.
  bool journalUnpacking(size_t index);
  // Unpacks `package` into the folder of `target`, whose temporary file
  // from an earlier run goes first. False when an entry was refused or not
  // written (or the package is no archive).
  bool unpack(const std::vector<uint8_t>& package,
              const std::string& target,
              const std::string& temporary);

  // Puts the prepared item `index` in place, or reports or logs its
  // failure; on the committer, in manifest order. With `mayRefetch`, an
  // item from the cache that failed is noted for refetch() instead.
  void commit(const std::string& deployDir,
              size_t index,
              bool mayRefetch,
              DeployEvents& events);
  // A package whose file failed the check: the cache forgets it. True when
  // it is noted for refetch() (from the cache, with `mayRefetch`) and its
  // failure is not to be told now.
  bool noteRefusal(const std::string& deployDir, size_t index, bool mayRefetch);
  // A package whose bytes are not the published ones: the cache forgets
  // it, and the servers that delivered it are set aside where the item has
  // others (PackageSources::setAsideForDamage). It is noted for refetch()
  // with `mayRefetch` or when a server was set aside; else its failure is
  // logged.
  void refuseBytes(size_t index, const std::string& target, bool mayRefetch);
  // Moves the checked file of item `index` to its target below
  // `deployDir` when it `passed`, never through a link, or logs why it is
  // not there.
  void place(const std::string& deployDir, size_t index, bool passed);
  // Item `index` is in place with `bytes` of package.
  void countInPlace(size_t index, int32_t bytes);
  // After a stop: removes the temporary files that the items from `first`
  // on left below `deployDir` (prepared or cut short, never committed).
  void removeUncommitted(const std::string& deployDir, size_t first);

  const std::vector<DownloadEntry>& entries_;
  CDownloadPool& pool_;
  BufferShelf& shelf_;
  PackageCache& cache_;
  const Cancellation* cancel_ = nullptr;
  InstallTransaction* transaction_ = nullptr;

  std::vector<DownloadResult> results_;
  std::vector<Prepared> prepared_;
  DeployQueue queue_;
  std::vector<bool> inPlace_;    // per item: committed in place
  std::vector<size_t> refetch_;  // items from the cache that failed

  std::atomic<int32_t> deployedBytes_{0};
  std::atomic<size_t> deployedFiles_{0};
  // Downloaded bytes of the pool runs before the current one (refetch()'s
  // runs start the pool's count afresh).
  std::atomic<int64_t> downloadedBefore_{0};
  std::atomic<int> extractTimeMs_{0};
  std::atomic<int> md5TimeMs_{0};
  std::atomic<int> sha256TimeMs_{0};
};

}  // namespace korvel

#endif  // DOWNLOAD_DEPLOYMENT_H_
