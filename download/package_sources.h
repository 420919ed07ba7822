// Where the packages of a run come from. An item of the manifest may name
// several addresses of its package (its url elements: the download server
// first, then its mirrors), and a run may have a local folder laid out as
// the packaging tool's output tree (-source, source_folder.h), which is read
// before any of them. The download pool asks this object which address a
// transfer of a file or of a range fetches from next, and tells it how a
// transfer on an address went; the HTTP client still fetches from one
// address at a time, with its own retries.
//
// A server is the scheme, host and port of an address: the items of one
// manifest name many addresses on one server, and a server that is down is
// down for all of them. A server that fails a transfer after its retries
// (no connection, a broken or stalled transfer, a 5xx, a 429 after its
// Retry-After, a redirect that leads nowhere), that answers with bytes that
// are not those asked for (the wrong length, a range ignored), or that
// served a package whose SHA-256 is not the published one, is set aside for
// the rest of the run: no later transfer asks it, and a transfer still
// retrying there stops before its next attempt (see keepAsking) and goes on
// from the next address, from its first missing byte. A 404 (or another
// final 4xx) says only that this server lacks this file: the next address is
// tried at once and the server stays.
//
// The last server an item has left is never set aside: with nowhere to go
// on to, each package still gets its own attempts there, as a manifest with
// one address per item always had.
//
// Thread safety: every call may come from any thread. One lock guards the
// servers' state; nothing else is called while it is held, and it is taken
// with no other lock of the run held, or after all of them (download_
// manager.h).

#ifndef DOWNLOAD_PACKAGE_SOURCES_H_
#define DOWNLOAD_PACKAGE_SOURCES_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "download/download_types.h"
#include "download/source_folder.h"

namespace korvel {

struct TransferOutcome;

class PackageSources {
 public:
  // What one transfer on one address came to, for the choice of the next.
  enum class Verdict {
    kServed,      // the bytes asked for are in hand
    kLacksFile,   // a final error answer (404, 403, 416, ...): the next
                  // address at once; the server stays
    kFailed,      // the server failed after its retries: it is set aside, and
                  // the transfer goes on from its first missing byte
    kWrongBytes,  // an answer that completed with bytes other than those
                  // asked for: set aside, and the next address starts the
                  // file or range over
    kLocal,  // nothing the server did (no transfer handle, no memory for the
             // answer): the transfer ends here
  };

  // The verdict of a transfer whose last attempt came to `outcome`;
  // `delivered`: it completed with exactly the bytes asked for.
  static Verdict judge(const TransferOutcome& outcome, bool delivered);

  // The server of an address: its scheme, host and port as written, in
  // lower case ("http://cdn.example:8080"); the whole address when it has
  // no "://".
  static std::string serverOf(const std::string& url);

  // The name the source folder has in sourcesTried and the failure event
  // (its path stays out of the analytics).
  static const char* folderSourceName();

  // The local folder read before the network; empty (at first): none.
  void setFolder(const std::string& folder) { folder_ = SourceFolder(folder); }
  const SourceFolder& folder() const { return folder_; }

  // A run begins: no server is set aside.
  void startRun();

  // Where a transfer stands among its entry's addresses.
  struct Cursor {
    size_t next = 0;
  };

  // The next address of `entry` (url, then mirrorUrls in order) after those
  // `cursor` has given, passing over those whose server is set aside;
  // false when none is left.
  bool next(const DownloadEntry& entry, Cursor* cursor, std::string* url) const;

  // How setAside found the server.
  enum class Aside {
    kNow,      // set aside by this call
    kAlready,  // set aside before (by another transfer)
    kKept,     // the entry's last server left: not set aside
  };

  // Sets `server` aside for `why` unless it is the last server of `entry`
  // that is not set aside.
  Aside setAside(const DownloadEntry& entry,
                 const std::string& server,
                 const std::string& why);

  // A package of `entry` that `servedBy` delivered has a SHA-256 other than
  // the published one: each of those servers is set aside as setAside
  // does, in order. The servers set aside by this call; when there is one,
  // fetching the package again asks another server.
  std::vector<std::string> setAsideForDamage(
      const DownloadEntry& entry,
      const std::vector<std::string>& servedBy);

  // Whether a transfer on `server` may ask it again: false once it is set
  // aside.
  bool keepAsking(const std::string& server) const;

  // Why `server` was set aside; empty when it is not.
  std::string whyAside(const std::string& server) const;

 private:
  // Whether `entry` has an address on a server other than `server` that is
  // not set aside. Called under the lock.
  bool hasOtherServer(const DownloadEntry& entry,
                      const std::string& server) const;
  // The servers set aside and why: a few at most, so a list. Called under
  // the lock; null when `server` is not set aside.
  const std::string* asideWhy(const std::string& server) const;

  SourceFolder folder_;
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> aside_;  // server, why
};

// The addresses of `entry` in the order they are tried.
std::vector<std::string> addressesOf(const DownloadEntry& entry);

}  // namespace korvel

#endif  // DOWNLOAD_PACKAGE_SOURCES_H_
