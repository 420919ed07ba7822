// Download buffers kept for the packages still to come. A package's buffer
// is made present page by page when it first fills (the system clears each
// fresh page first); once the package is deployed, the same memory can hold
// a later package instead of going back to the system and being cleared
// again. The shelf keeps only buffers that a file not yet opened could use,
// so what it holds never grows past what the download would make anyway:
// every buffer was made for one package of the run.
//
// Any thread; one lock guards the shelf.

#ifndef DOWNLOAD_BUFFER_SHELF_H_
#define DOWNLOAD_BUFFER_SHELF_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace korvel {

class BufferShelf {
 public:
  // Buffers smaller than this are not kept: the allocator reuses small
  // blocks by itself.
  static constexpr size_t kSmallestKept = 1024 * 1024;

  // Gives `data` (which must be empty) the smallest kept buffer that holds
  // at least `bytes`, emptied, when one does without wasting more than
  // `bytes` itself (a buffer at most twice the need). False, with `data`
  // untouched, when none fits.
  bool lend(std::vector<uint8_t>& data, size_t bytes);

  // Takes back `data`'s memory (leaving `data` empty and without memory).
  // The buffer is kept while the shelf then holds no more than the files
  // not yet opened need (setWanted); otherwise it is freed.
  void giveBack(std::vector<uint8_t>& data);

  // The bytes of the files that have not been opened yet. Lowering it
  // frees the largest kept buffers beyond it; 0 empties the shelf.
  void setWanted(uint64_t bytes);

  // What the shelf holds now, in bytes of capacity.
  uint64_t heldBytes() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::vector<uint8_t>> kept_;
  uint64_t held_ = 0;
  uint64_t wanted_ = 0;
};

}  // namespace korvel

#endif  // DOWNLOAD_BUFFER_SHELF_H_
