#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "download/buffer_shelf.h"
#include "download/deploy_queue.h"

namespace korvel {
namespace {

constexpr size_t kMiB = 1024 * 1024;

// Every index takeNext hands out until the ready ones are used up, each
// prepared and committed at once, as a worker and the committer would.
std::vector<size_t> drain(DeployQueue& queue, size_t count) {
  std::vector<size_t> order;
  for (size_t i = 0; i < count; ++i) {
    const size_t index = queue.takeNext();
    order.push_back(index);
    queue.prepared(index);
  }
  return order;
}

TEST(DeployQueueTest, HandsOutTheLargestFirstAndTheEarliestOfEqualOnes) {
  DeployQueue queue;
  queue.reset({5, 9, 1, 9}, {"a", "b", "c", "d"});
  for (size_t i : {2u, 3u, 0u, 1u})
    queue.arrived(i, true);
  queue.open();
  EXPECT_EQ(drain(queue, 4), (std::vector<size_t>{1, 3, 0, 2}));
}

TEST(DeployQueueTest, ItemsOfOneTargetWaitForTheCommitOfTheOneBefore) {
  DeployQueue queue;
  // 0 and 2 unpack to the same file: 2 must wait although it is larger.
  queue.reset({1, 1, 100}, {"same", "other", "same"});
  for (size_t i : {0u, 1u, 2u})
    queue.arrived(i, true);
  queue.open();
  EXPECT_EQ(drain(queue, 2), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(queue.waitForTurn(0, false), DeployQueue::Turn::kPrepared);
  queue.committed(0);
  EXPECT_EQ(queue.takeNext(), 2u);
  queue.close();
  EXPECT_EQ(queue.takeNext(), DeployQueue::kNone);
}

TEST(DeployQueueTest, TheCommitterTakesItsTurnOrPassesAFailedItem) {
  DeployQueue queue;
  queue.reset({7, 8}, {"a", "b"});
  queue.arrived(0, false);
  queue.arrived(1, true);
  queue.open();
  EXPECT_EQ(queue.waitForTurn(0, true), DeployQueue::Turn::kFailed);
  queue.committed(0);
  EXPECT_EQ(queue.waitForTurn(1, true), DeployQueue::Turn::kTake);
  queue.prepared(1);
  EXPECT_EQ(queue.waitForTurn(1, true), DeployQueue::Turn::kPrepared);
  // The item the committer took is never handed to a worker too.
  queue.close();
  EXPECT_EQ(queue.takeNext(), DeployQueue::kNone);
}

// A buffer of `bytes` capacity, as a finished download leaves it.
std::vector<uint8_t> buffer(size_t bytes) {
  std::vector<uint8_t> data(bytes, 1);
  return data;
}

TEST(BufferShelfTest, LendsTheSmallestKeptBufferThatFitsWithoutWaste) {
  BufferShelf shelf;
  shelf.setWanted(100 * kMiB);
  std::vector<const uint8_t*> places;
  for (size_t size : {2 * kMiB, 8 * kMiB, 4 * kMiB}) {
    std::vector<uint8_t> data = buffer(size);
    places.push_back(data.data());
    shelf.giveBack(data);
    EXPECT_EQ(data.capacity(), 0u);
  }
  EXPECT_EQ(shelf.heldBytes(), 14 * kMiB);

  struct Case {
    size_t need;
    bool lent;
    const uint8_t* place;
  };
  const Case cases[] = {
      {3 * kMiB, true, places[2]},      // 4 MiB: the smallest that holds 3
      {9 * kMiB, false, nullptr},       // none holds 9
      {3 * kMiB, false, nullptr},       // 8 MiB would waste more than 3
      {1 * kMiB + 1, true, places[0]},  // 2 MiB
      {5 * kMiB, true, places[1]},      // 8 MiB, less than twice 5
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data;
    EXPECT_EQ(shelf.lend(data, c.need), c.lent) << c.need;
    if (c.lent) {
      EXPECT_EQ(data.data(), c.place) << c.need;
      EXPECT_TRUE(data.empty());
      EXPECT_GE(data.capacity(), c.need);
    }
  }
  EXPECT_EQ(shelf.heldBytes(), 0u);
}

TEST(BufferShelfTest, KeepsNoMoreThanTheFilesStillToComeNeed) {
  BufferShelf shelf;
  shelf.setWanted(10 * kMiB);
  for (size_t size : {4 * kMiB, 3 * kMiB, 2 * kMiB, kMiB / 2}) {
    std::vector<uint8_t> data = buffer(size);
    shelf.giveBack(data);
  }
  // 4 + 3 + 2 fit in 10; the small one is left to the allocator.
  EXPECT_EQ(shelf.heldBytes(), 9 * kMiB);
  std::vector<uint8_t> more = buffer(2 * kMiB);
  shelf.giveBack(more);
  EXPECT_EQ(shelf.heldBytes(), 9 * kMiB);
  // Fewer bytes to come: the largest go.
  shelf.setWanted(6 * kMiB);
  EXPECT_EQ(shelf.heldBytes(), 5 * kMiB);
  shelf.setWanted(0);
  EXPECT_EQ(shelf.heldBytes(), 0u);
}

}  // namespace
}  // namespace korvel
