// The download and deployment pipeline of the product: it fetches the XML
// download manifest and the download settings, downloads every package file
// into memory (several at once, large ones in ranges), and deploys each
// package into the install folder: unpacks it, verifies the unpacked file's
// MD5 and swaps it into place. The wizard's progress timer reads two
// counters from it meanwhile.
//
// Deployment overlaps the download: once the install folder is known, a
// package that has arrived whole is unpacked and checked at once, on up to
// as many threads as the machine has cores (kMaxDeployWorkers at most), the
// largest waiting package first, and its memory serves a later download;
// the download then stays at most kDeployHoldLimit bytes ahead. Until the
// folder is known, arrived packages wait in memory. The effects (the swap,
// the counters, the log lines, the failure events) are committed in
// manifest order, so the folder and the log read as with one worker.
//
// Nothing downloaded is trusted on its own. The manifest comes with a
// detached signature beside it (signing.h), made by one of the build's
// trusted keys over the manifest's bytes as fetched; its signed comment
// gives the manifest's serial and expiry. A manifest whose signature is
// missing or fails, that has expired, whose serial is lower than the one
// the product folder's install record keeps, or whose items lack the
// SHA-256 of their packages ends the run before any package is requested
// (where the folder is known only later, before anything is unpacked).
// Every package's bytes, from the network or the cache, whole or joined
// from ranges, must have the manifest's SHA-256 before the 7z reader sees
// them (deployment.h). The download settings are signed the same way;
// settings that fail their check are not used.
//
// An item whose target already lies in the install folder with the
// manifest's digest is neither fetched nor unpacked: it counts as
// downloaded and deployed, and the log says it is in place. A folder known
// before the run is read before anything is fetched, so a run over an
// up-to-date install asks the server for no package; one handed over later
// is read when the deployment starts, for the items not opened by then.
//
// The install folder must be one that can be made and written in, which
// is found out by making it and a file in it (platform/folder_probe.h),
// as soon as the folder is known: a folder known before the run is judged
// before the manifest is asked for, one handed over later before anything
// is unpacked. One that cannot ends the run with kInstallDirUnusable.
//
// Packages, and the ranges of large ones, are kept in a cache folder in the
// work folder as they arrive (see package_cache.h), so a run after one that
// was stopped or failed fetches only what had not arrived. A package taken
// from the cache whose file then fails to unpack or fails the digest is
// forgotten and fetched again in the same run, after the others, as if the
// cache had not held it; any package whose file fails is forgotten. The
// cache is removed after a run that put every file in place.
//
// Packages come from the addresses the manifest gives each item (its
// download server, then its mirrors) as package_sources.h says, and first
// from a local source folder when the run has one (setSourceFolder), which
// is also read for the manifest and the settings before the network: a
// folder's documents are used when their signatures hold, else the
// network's are fetched. runLayout() fills such a folder instead of
// installing.
//
// An upgrade (a folder that setInstalledProduct() says holds an installed
// product) is made whole or not at all (install_transaction.h): every file
// the deployment writes is first kept or noted in the upgrade's journal, a
// deployment that ends with any file not in place is rolled back before
// the status is reported, and a whole one is left open for the finish
// step, which records and commits it. Before the product folder is read
// or written (at the start of run() when it is known then, else when it
// is handed over), what an interrupted upgrade left there is rolled back.
//
// The installer's start-up makes one manager for the run; run() does the
// whole job on the install worker thread; setInstallDir() comes from the UI
// thread at any time, also before run(); the counters may be read from any
// thread. run() starts the download's thread, which runs the pool and its
// workers, and the deployment's workers; every one is joined before run()
// returns. The deployment itself (prepare, commit, what is in place, what
// is fetched again, the deployment workers) is a class of its own beside
// this one, in deployment.h, which also says who owns a package on its way
// from the download to the install folder.
//
// Locks of a run, each guarding its own object:
//  - the install-folder lock (deployDirLock_ here): the folder handed over
//    and whether the download's thread has ended;
//  - the pool's current-run lock, its run's lock and the run's buffer lock
//    (download_pool.h says what each guards);
//  - the deploy queue's lock (deploy_queue.h), or in a layout run the
//    layout writer's (layout_writer.h);
//  - the buffer shelf's lock (buffer_shelf.h);
//  - the package sources' lock (package_sources.h), taken by the pool's
//    workers with no other lock held and by the deployment's committer;
//    nothing is taken while it is held;
//  - the upgrade's transaction lock (install_transaction.h);
//  - the log file's lock (common/log.cpp), taken by every log line.
// The package cache takes none: its writers never meet on a file name
// (package_cache.h). Where a thread holds one lock while it takes another,
// it is in this order only:
//   pool's current run -> pool's run -> deploy queue, layout writer or
//   buffer shelf -> log
// The pool's run holds its lock while it calls FileDone, which takes the
// deploy queue's (Deployment::arrived), and while it lends a buffer from
// the shelf or gives one back. The install-folder lock and the run's buffer
// lock are taken with no other held, and nothing is taken while they are
// held; the queue and the shelf call nothing while they hold theirs. The
// transaction's lock is taken with no other held (by the deployment
// workers before they unpack, by the committer before a swap), and only
// the log's is taken under it.

#ifndef DOWNLOAD_DOWNLOAD_MANAGER_H_
#define DOWNLOAD_DOWNLOAD_MANAGER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/cancellation.h"
#include "download/buffer_shelf.h"
#include "download/deploy_events.h"
#include "download/deployment.h"
#include "download/download_pool.h"
#include "download/download_types.h"
#include "download/http_client.h"
#include "download/install_transaction.h"
#include "download/manifest.h"
#include "download/package_cache.h"
#include "download/signing.h"

namespace korvel {

class CDownloadManager {
 public:
  // How a run ended, with a path for kManifestNotFetched (the work folder
  // followed by the manifest's local name) and null otherwise. Called on
  // the thread of run().
  using StatusCallback = std::function<void(int code, const char* path)>;
  enum StatusCode {
    kFinished = 1,             // the pipeline ran through, whatever befell
                               // single files
    kManifestMalformed = 3,    // fetched, but not a well-formed manifest,
                               // or two items have one target; nothing
                               // was fetched
    kManifestNotFetched = 6,   // the manifest transfer failed
    kNotEnoughSpace = 7,       // the volume of a folder known before the
                               // download has less free space than
                               // neededBytes(); nothing was fetched
    kManifestUntrusted = 9,    // the manifest failed its signature, expiry
                               // or serial check, or lacks the packages'
                               // SHA-256 (trustFailure() says which);
                               // nothing was unpacked
    kCancelled = 10,           // the run was stopped (setCancellation)
                               // before every file was in place
    kInstallDirUnusable = 11,  // the install folder cannot be made, or
                               // nothing can be written in it; nothing was
                               // fetched (a folder known at the start) or
                               // unpacked (one handed over later)
  };

  // The serial that the install record of a product folder keeps (0 when
  // it keeps none), so that a manifest older than the installed one is
  // refused. Given the product folder, ending with the separator.
  using InstalledSerial = std::function<uint64_t(const std::string& folder)>;

  // A manager whose work folder is the user's temporary folder followed by
  // the program's work sub-folder, created with every missing level.
  // libcurl's global initialisation must have run (CHttpClient::globalInit).
  CDownloadManager();
  CDownloadManager(const CDownloadManager&) = delete;
  CDownloadManager& operator=(const CDownloadManager&) = delete;

  // The whole pipeline: fetch and read the manifest, read the settings,
  // download (on a thread of its own) and, once the install folder is
  // known, deploy what has arrived and what arrives, then report the status
  // to `callback` (which may be empty) on the calling thread. Returns when
  // the pipeline has ended. Status 6, 3 and 7 end it before any download;
  // so does 9, except that a serial that goes back is found only once the
  // install folder is known, and then ends the run before anything is
  // unpacked. Status 11 ends it as soon as the install folder is known:
  // before the manifest is asked for when it is known at the start, before
  // anything is unpacked when it comes later.
  void run(StatusCallback callback);

  // The stop of the run (null, at first: none), which every part of the
  // pipeline takes: the manifest's and the files' transfers and their
  // waits, the download pool, the wait for the install folder and the
  // deployment. Once it comes, run() ends as soon as the threads it
  // started have: with kCancelled, unless every file was in place by then
  // (kFinished). What was committed to the install folder before the stop
  // stays, and so does the package cache, which the next run resumes
  // from; nothing half-written is left in the folder. Set before run().
  void setCancellation(const Cancellation* cancel);

  // Lays the product out into `folder` (ANSI; made when missing) instead
  // of installing it: the manifest, the settings and their signatures as
  // fetched from the network, and every package in the source folder's
  // tree (source_folder.h), checked by its SHA-256, written as it arrives.
  // The packages come first and the manifest last, so the folder never
  // shows a manifest whose packages have not all been tried. Packages
  // that the folder holds already (with their size and SHA-256) are kept
  // and not fetched; the package cache is not used (the folder keeps what
  // arrived). Reports kFinished when the manifest was read, whatever
  // befell single packages (laidOutFiles() says how many are there), or
  // the status of the manifest's failure (3, 6, 9), or kInstallDirUnusable
  // when the folder cannot be made or written in.
  void runLayout(const std::string& folder, StatusCallback callback);

  // How many of the manifest's files the last runLayout() left in its
  // folder.
  size_t laidOutFiles() const { return laidOutFiles_; }
  bool everyFileLaidOut() const { return laidOutFiles_ == fileCount(); }

  // The local folder read before the network for the manifest, the
  // settings and every package (-source); empty: none. Set before run().
  void setSourceFolder(const std::string& folder) {
    pool_.sources().setFolder(folder);
  }

  // Where run() learns the serial of the installed product (see
  // InstalledSerial); unset, every serial is accepted. Set before run().
  void setInstalledSerial(InstalledSerial serial) {
    installedSerial_ = std::move(serial);
  }

  // Whether a product folder (ending with the separator) holds an
  // installed product, so that a deployment into it is an upgrade, made
  // whole or not at all (install_transaction.h). Unset, every folder is
  // taken for a fresh install. Set before run().
  using InstalledProduct = std::function<bool(const std::string& folder)>;
  void setInstalledProduct(InstalledProduct installed) {
    installedProduct_ = std::move(installed);
  }

  // The transaction of the last run's upgrade: open when every file is in
  // place and it waits for the finish step to record and commit it;
  // rolled back when the deployment ended with a file not in place; none
  // for a fresh install. The finish step runs on the thread of run().
  InstallTransaction& transaction() { return transaction_; }

  // The serial of the last manifest that passed its signature check; 0
  // before one has.
  uint64_t manifestSerial() const { return manifestSerial_; }

  // Which trust check ended the last run with kManifestUntrusted, in
  // words ("bad signature", "serial goes back", ...); empty otherwise.
  const std::string& trustFailure() const { return trustFailure_; }

  // Hands over the install folder and releases the deployment. Null means
  // the folder that holds the running executable. A separator is appended
  // when the folder does not end in one. A folder handed over before run()
  // stays in force; one handed over after the deployment has started does
  // not change it.
  void setInstallDir(const char* folder);

  // The install folder handed over by setInstallDir, with its separator;
  // empty before one is. Any thread.
  std::string installDir();

  // Downloads `url` into the file at `path` (three attempts, a 404 is
  // final). The outcome is not reported. Only one thread at a time.
  void downloadFile(const std::string& url, const std::string& path);

  // Bytes done for the progress display: half the sum of the downloaded
  // archives' sizes and the deployed ones. Reaches totalBytes() only when
  // every file was downloaded, unpacked and verified (everyFileInPlace());
  // otherwise it stays at least one byte below. Any thread.
  int32_t progressBytes() const;

  // For the progress display's figures: the bytes of packages that have
  // arrived so far, counted as they arrive (CDownloadPool::arrivedBytes),
  // and the sum of the sizes of the packages downloaded whole (from the
  // network or the cache, or found in place). Any thread.
  int64_t arrivedBytes() const { return pool_.arrivedBytes(); }
  int64_t downloadedBytes() const { return deployment_.downloadedBytes(); }

  // Sum of the manifest's archive sizes; 0 until the manifest has been
  // read. Any thread.
  int32_t totalBytes() const { return totalBytes_.load(); }

  // Bytes the install needs free on the install folder's volume: the
  // packages' sizes plus the largest of them (room for one being unpacked
  // beside the files already in place), without the items already in place
  // when the folder was read before the download. 0 until the manifest has
  // been read. Any thread.
  int64_t neededBytes() const { return neededBytes_.load(); }

  // Whether the volume of `folder` (ANSI) has neededBytes() free; true also
  // when the system does not tell. `freeBytes` (may be null) gets what it
  // has, -1 when unknown. Any thread.
  bool hasRoomIn(const std::string& folder, int64_t* freeBytes) const;

  // Sum of the archive sizes of the files unpacked, verified and moved
  // into place. Any thread.
  int32_t deployedBytes() const { return deployment_.deployedBytes(); }

  // Whether every file of the manifest was unpacked, verified and moved
  // into place (empty files count as files, not by their bytes). An item
  // the manifest reader left out (a path that is refused, a child element
  // missing) is a file that is not, and so is a package with an entry that
  // was refused or not written. Any thread.
  bool everyFileInPlace() const {
    return deployment_.deployedFiles() == fileCount_.load();
  }

  // How many files the manifest names (its item elements, the ones left
  // out included), and how many of them are in place. Any thread.
  size_t fileCount() const { return fileCount_.load(); }
  size_t filesInPlace() const { return deployment_.deployedFiles(); }

  // Whether the install folder has been handed over (setInstallDir). Any
  // thread.
  bool installDirKnown() const {
    return deployDirSet_.load(std::memory_order_acquire);
  }

  // Whether the run's download has ended: every package has arrived or
  // failed (the deployment may still be unpacking, and may fetch a package
  // again). Any thread.
  bool downloadEnded() {
    std::lock_guard<std::mutex> guard(deployDirLock_);
    return downloadEnded_;
  }

  // The manifest items of the last run that are in place (unpacked,
  // verified and moved there, or found there), as their paths below the
  // install folder with their digests, in manifest order; and the
  // manifest's folders. Read after run() has returned.
  struct InstalledItem {
    std::string relativePath;
    std::string md5;
  };
  std::vector<InstalledItem> installedItems() const;
  const std::set<std::string>& folders() const { return folders_; }

  // The events the pipeline sends (a download failure, the stage times);
  // null restores the ones that only log. Set before run().
  void setEvents(DeployEvents* events);

  // The work folder, ending with the path separator.
  const std::string& workDir() const { return workDir_; }

  // The cache folder in the work folder, ending with the path separator.
  const std::string& cacheDir() const { return cache_.folder(); }

  // Milliseconds of the last run's stages: the download's from its start
  // to the last file's end; unpacking and checking each the sum of their
  // per-package times (which overlap when packages are deployed side by
  // side).
  int downloadTimeMs() const { return downloadTimeMs_; }
  int extractTimeMs() const { return deployment_.extractTimeMs(); }
  int md5TimeMs() const { return deployment_.md5TimeMs(); }
  // Milliseconds of the packages' SHA-256 checks, summed over them.
  int sha256TimeMs() const { return deployment_.sha256TimeMs(); }

 private:
  // The steps of run(), in order.
  // Sets the counters of a run to zero.
  void startOver();
  // Finishes, once per run, what an earlier run left unfinished in the
  // product folder `folder`: an upgrade that was cut short is rolled back
  // before anything else reads or writes the folder.
  void recoverFolder(const std::string& folder);
  // Begins the transaction of an upgrade of `deployDir`, when it is one.
  void beginUpgrade(const std::string& deployDir);
  // The deployment has ended: an upgrade that did not put every file in
  // place, for whatever reason, is rolled back. Called on every way out of
  // the deployment (also by the guard in run()); does nothing a second
  // time.
  void endDeployment();
  // The manifest document; false when it could not be fetched.
  bool fetchManifest(std::string* body);
  // The manifest and its signature from the source folder, when it has
  // both and the signature holds; false (with a log line) otherwise.
  bool manifestFromFolder(std::string* body, std::string* signature);
  // The signed manifest read for a run, or status 6, 9 or 3 reported:
  // fetched (from the source folder first when `fromFolder`), its
  // signature checked, read, and its items' SHA-256 present. `raw` (may be
  // null) gets the document's bytes, `signature` its signature.
  bool readSignedManifest(bool fromFolder,
                          std::string* raw,
                          std::string* signature,
                          Manifest* manifest);
  // The manifest's signature, fetched as the manifest is; empty when the
  // server answers that it has none. False when no answer came at all.
  bool fetchManifestSignature(std::string* text);
  // Takes the outcome of the manifest's signature check: sets
  // manifestSerial() when it holds, else ends the run with
  // kManifestUntrusted.
  bool acceptManifestSignature(const SignatureCheck& check);
  // Whether the manifest's serial is not lower than the one installed in
  // `folder`; logs and keeps the failure when it is.
  bool checkSerialFor(const std::string& folder);
  // Ends the run with kManifestUntrusted for `reason`.
  void refuseManifest(const std::string& reason);
  // Takes the read manifest's records, folders, entries and total.
  void takeManifest(Manifest manifest);
  // The download settings, from the source folder first when it has them
  // with a signature that holds; the defaults when they cannot be had or
  // their signature fails. The document and its signature that were used
  // are kept (settingsDocument_, settingsSignature_; empty for none).
  DownloadSettings fetchDownloadSettings(bool fromFolder);
  // One GET of `url` with the manifest's client; true for a 2xx answer,
  // whose body the client then holds.
  bool fetchSmallDocument(const std::string& url);
  // Sets neededBytes() for the items not in `inPlace`.
  void countNeededBytes(const std::vector<size_t>& inPlace);
  // Whether the volume of `folder` has neededBytes() free; logs the
  // status 7 line with both figures when it has not.
  bool checkRoomIn(const std::string& folder);
  // The download on a thread of its own (not joinable when it had to run
  // on this thread, and has ended).
  std::thread startDownload(const DownloadSettings& settings,
                            const std::vector<size_t>& inPlace);
  // Every package into memory, through the pool; tells the deployment of
  // each file as it ends.
  void downloadPackages(const DownloadSettings& settings,
                        const std::vector<size_t>& inPlace);
  // The install folder once handed over; waits for it, and joins the
  // download's thread if the download ends first. False, without a
  // folder, when the run is stopped first.
  bool waitForInstallDir(std::thread* downloader, std::string* folder);
  // Whether the run is stopped.
  bool cancelled() const { return isCancelled(cancel_); }
  // The install folder when it has been handed over already.
  bool knownInstallDir(std::string* folder);
  // Whether `folder` can be made and written in (platform/folder_probe.h),
  // asked once per folder and run; logs why not and reports
  // kInstallDirUnusable when it cannot.
  bool checkInstallDir(const std::string& folder);
  // Creates the manifest's folders below `deployDir`; logs each that
  // cannot be made.
  void createFolders(const std::string& deployDir);
  // The stage times: log lines and the event.
  void reportStageTimes();

  void reportStatus(int code, const char* path);
  std::string manifestUrl() const;
  std::string manifestLocalPath() const;

  CHttpClient manifestClient_;
  CHttpClient fileClient_;
  const Cancellation* cancel_ = nullptr;

  // Written by setInstallDir under the lock, then deployDirSet_ is set with
  // release order and the worker woken; the worker reads it after an
  // acquire load.
  std::mutex deployDirLock_;
  std::condition_variable deployDirChanged_;
  std::string deployDir_;
  std::atomic<bool> deployDirSet_{false};
  bool downloadEnded_ = false;  // the download's thread is done; under the lock

  std::atomic<int32_t> totalBytes_{0};
  std::atomic<int64_t> neededBytes_{0};
  std::atomic<size_t> fileCount_{0};
  std::string workDir_;
  PackageCache cache_;
  StatusCallback statusCallback_;
  InstalledSerial installedSerial_;
  InstalledProduct installedProduct_;
  std::string recoveredDir_;  // the folder recoverFolder() has put right
  InstallTransaction transaction_;
  uint64_t manifestSerial_ = 0;
  std::string trustFailure_;
  // The install folder that checkInstallDir found usable in this run.
  std::string usableDir_;
  std::set<std::string> folders_;
  std::string settingsDocument_;
  std::string settingsSignature_;
  size_t laidOutFiles_ = 0;
  CDownloadPool pool_;
  // The manifest's entries: written by takeManifest before the download
  // starts, read only from then on.
  std::vector<DownloadEntry> entries_;
  // The buffers of deployed packages, kept for later downloads.
  BufferShelf shelf_;
  Deployment deployment_;
  int downloadTimeMs_ = 0;
  DeployEvents* events_;
};

}  // namespace korvel

#endif  // DOWNLOAD_DOWNLOAD_MANAGER_H_
