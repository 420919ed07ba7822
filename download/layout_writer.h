// Writes a run's packages into a layout folder (-layout) as they arrive,
// in the tree the source folder is read in (source_folder.h:
// files/<sha256>/<file name>), so that an administrator makes the folder
// once and installs from it without the network. Beside the download
// manager, which fetches the documents and drives the pool (download_
// manager.h).
//
// A package is written only when its SHA-256 is the manifest's; one that
// differs sets the servers that delivered it aside where the item has
// others, and is fetched again (refetch()). Each file is written under a
// temporary name and renamed, so the folder never shows half a package
// under its final name. A package that came from the layout folder itself
// (the run reads it as its source folder) is there already.
//
// Threads: the pool calls arrived() under its run's lock (its FileDone);
// the writer's own thread, started by start() and joined by finish() (or the
// destructor), takes the items from its queue under the writer's lock and
// writes them with no lock held. So the writer's lock comes after the
// pool's run lock, and nothing is taken while it is held. refetch() runs
// on the caller's thread once the writer's thread has been joined.

#ifndef DOWNLOAD_LAYOUT_WRITER_H_
#define DOWNLOAD_LAYOUT_WRITER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/buffer_shelf.h"
#include "download/download_pool.h"
#include "download/download_types.h"

namespace korvel {

class LayoutWriter {
 public:
  // A writer of the packages of `entries`, which `pool` downloads into
  // `results` with buffers of `shelf`, into `folder` (ANSI, ending with the
  // separator).
  LayoutWriter(const std::vector<DownloadEntry>& entries,
               std::vector<DownloadResult>& results,
               CDownloadPool& pool,
               BufferShelf& shelf,
               std::string folder);
  ~LayoutWriter();
  LayoutWriter(const LayoutWriter&) = delete;
  LayoutWriter& operator=(const LayoutWriter&) = delete;

  // Starts the writing thread; without one to be had, finish() writes
  // what arrived.
  void start();

  // The pool has judged file `index` (its FileDone): it waits for the
  // writer. Never blocks on the writer's work.
  void arrived(size_t index);

  // Every file has been judged: writes what is left, and joins the thread.
  void finish();

  // Fetches again, one after another, the packages whose SHA-256 differed,
  // and writes each; one that differs again is fetched once more only when
  // that set another of its servers aside. After finish().
  void refetch();

  // How many of the entries lie in the folder now.
  size_t written() const { return written_; }

 private:
  // Writes (or passes over) item `index` and gives its memory back. On the
  // thread that owns the item; `mayRefetch`: a package whose SHA-256
  // differs is noted for refetch() even when no server was set aside.
  void write(size_t index, bool mayRefetch);
  void work();

  const std::vector<DownloadEntry>& entries_;
  std::vector<DownloadResult>& results_;
  CDownloadPool& pool_;
  BufferShelf& shelf_;
  const std::string folder_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<size_t> waiting_;  // under lock_, in arrival order
  size_t nextWaiting_ = 0;       // under lock_: the first not yet taken
  bool closed_ = false;          // under lock_: no more items come
  std::thread thread_;

  std::vector<size_t> refetch_;  // the writer's, then the caller's
  size_t written_ = 0;           // the writer's, then the caller's
};

}  // namespace korvel

#endif  // DOWNLOAD_LAYOUT_WRITER_H_
