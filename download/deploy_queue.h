// The order of a deployment that runs while packages still download: items
// (manifest entries) arrive in any order as their downloads end; workers
// prepare the arrived ones (unpack and check), the largest first, so that
// the long jobs start early; one committer puts their effects in place in
// manifest order, so the install folder and the log read as if one worker
// had gone through the manifest. Items that share a target are prepared
// one after another, each only once the one before it is committed, since
// they unpack to the same temporary file.
//
// Any thread; one lock guards the queue.

#ifndef DOWNLOAD_DEPLOY_QUEUE_H_
#define DOWNLOAD_DEPLOY_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

class DeployQueue {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // What the committer's turn found.
  enum class Turn {
    kFailed,    // the item arrived without a package: nothing to prepare
    kPrepared,  // a worker prepared it
    kTake,      // it is ready and the committer prepares it itself
    kStopped,   // the run was stopped (stop()): nothing more is committed
  };

  // Starts over with items of `sizes[i]` bytes whose targets are
  // `targets[i]` (compared as given). Nothing has arrived; preparation is
  // closed until open().
  void reset(const std::vector<uint64_t>& sizes,
             const std::vector<std::string>& targets);

  // Item `index` has arrived: with a package to prepare (`ready`) or
  // without (its download failed).
  void arrived(size_t index, bool ready);

  // Lets takeNext hand out items (the install folder is known).
  void open();

  // Waits for an item to prepare and returns it, the largest ready one
  // first (the earliest of equal ones); kNone once closed.
  size_t takeNext();

  // The preparation of `index` (from takeNext or a kTake turn) has ended.
  void prepared(size_t index);

  // Waits until item `index` can be committed. With `takeIfReady` a ready
  // item that no worker has taken yet is given to the caller (kTake), who
  // prepares it and calls prepared() before committing it.
  Turn waitForTurn(size_t index, bool takeIfReady);

  // Item `index` is committed; an item waiting for its target may go.
  void committed(size_t index);

  // Ends every takeNext with kNone.
  void close();

  // The run is stopped: every takeNext ends with kNone and every
  // waitForTurn with kStopped, now and from now on, whatever the items'
  // states. A preparation under way still ends with prepared().
  void stop();

 private:
  enum class State : uint8_t {
    kPending,
    kReady,
    kTaken,
    kPrepared,
    kFailed,
    kCommitted,
  };

  // Queues a ready item whose target is free. Under the lock.
  void queueIfFree(size_t index);

  struct Larger {
    const std::vector<uint64_t>* sizes;
    // The top of the heap is the largest, the earliest among equals.
    bool operator()(size_t a, size_t b) const {
      if ((*sizes)[a] != (*sizes)[b])
        return (*sizes)[a] < (*sizes)[b];
      return a > b;
    }
  };

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint64_t> sizes_;
  std::vector<State> states_;
  std::vector<size_t> sameTargetBefore_;
  std::vector<size_t> sameTargetAfter_;
  std::priority_queue<size_t, std::vector<size_t>, Larger> ready_{
      Larger{&sizes_}};
  bool open_ = false;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace korvel

#endif  // DOWNLOAD_DEPLOY_QUEUE_H_
