// The one owner of a handle: each handle is closed exactly once, by the
// owner that holds it last, and close() tells what the system said.

#include "platform/scoped_generic.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace korvel {
namespace platform {
namespace {

// Handles are numbers; 0 and -1 are both "no handle", as null and
// INVALID_HANDLE_VALUE are on Windows. Closing handle 13 fails.
std::vector<int> closed;

struct CountingTraits {
  using Handle = int;
  static int invalid() { return 0; }
  static bool isValid(int handle) { return handle != 0 && handle != -1; }
  static bool close(int handle) {
    closed.push_back(handle);
    return handle != 13;
  }
};
using Owner = ScopedGeneric<CountingTraits>;

TEST(ScopedGenericTest, EachHandleIsClosedOnceByItsLastOwner) {
  const struct {
    const char* name;
    std::function<void()> run;
    std::vector<int> closed;
  } cases[] = {
      {"closed when the owner goes", [] { Owner owner(1); }, {1}},
      {"no handle, nothing closed", [] { Owner none(-1), empty; }, {}},
      {"a move hands the handle on",
       [] {
         Owner first(1);
         Owner second(std::move(first));
         EXPECT_FALSE(first);
         EXPECT_EQ(second.get(), 1);
       },
       {1}},
      {"a move onto an owner closes what it held",
       [] {
         Owner first(1);
         Owner second(2);
         second = std::move(first);
         EXPECT_EQ(closed, std::vector<int>{2});
       },
       {2, 1}},
      {"a move onto itself keeps the handle",
       [] {
         Owner owner(1);
         Owner& same = owner;
         owner = std::move(same);
         EXPECT_EQ(owner.get(), 1);
       },
       {1}},
      {"reset closes the old handle at once",
       [] {
         Owner owner(1);
         owner.reset(2);
         EXPECT_EQ(closed, std::vector<int>{1});
         owner.reset(2);
       },
       {1, 2}},
      {"released, never closed",
       [] {
         Owner owner(1);
         EXPECT_EQ(owner.release(), 1);
       },
       {}},
      {"close reports success and empties the owner",
       [] {
         Owner owner(1);
         EXPECT_TRUE(owner.close());
         EXPECT_FALSE(owner.isOpen());
         EXPECT_FALSE(owner.close());
       },
       {1}},
      {"close reports a failure once",
       [] {
         Owner owner(13);
         EXPECT_FALSE(owner.close());
       },
       {13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closed.clear();
    c.run();
    EXPECT_EQ(closed, c.closed);
  }
}

}  // namespace
}  // namespace platform
}  // namespace korvel
