/*
 * Exercises RegistryKey and deleteRegistryTree on keys under a prefix that the fixture's sandbox
 * makes unique to each test and deletes afterwards. A typical test writes with create() and
 * setValue(), then checks the result with read(), which opens the key afresh by path, so what is
 * compared comes from the store and not from the handle that wrote it. Sizes are counted in bytes,
 * and a text's NUL is part of its data when the test passes it. Opening by path also lets a test
 * change the view or the spelling between writing and reading.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  // Reads a value whole: its type and bytes. Empty optional-like result via
  // the status.
  RegistryStatus read(RegistryHive hive,
                      const std::string& path,
                      RegistryView view,
                      const char* name,
                      uint32_t* type,
                      std::string* bytes) {
    RegistryKey key;
    RegistryStatus status = key.open(hive, path, kRegistryRead, view);
    if (status != RegistryStatus::kOk)
      return status;
    uint32_t size = 0;
    // A null buffer asks for the size alone; the buffer is then made exactly that long, and the
    // second query copies the data.
    status = key.queryValue(name, type, nullptr, &size);
    if (status != RegistryStatus::kOk)
      return status;
    bytes->assign(size, '\0');
    // For an empty value the buffer stays null and size is 0, so this call must still return kOk
    // and leave bytes empty.
    return key.queryValue(name, type, size ? &(*bytes)[0] : nullptr, &size);
  }

  // gtest builds a new fixture for each test, so no two tests share a prefix.
  test::PlatformSandbox sandbox_;
};

// bytes.size() is both the length given to setValue and the length expected back.
struct ValueCase {
  const char* name;  // null: the default value
  uint32_t type;
  std::string bytes;
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndExactBytes) {
  const std::vector<ValueCase> cases = {
      {"Text", kRegSz, std::string("25.09.23.1\0", 11)},
      // A text without its NUL. (Windows adds the NUL when the byte after
      // the data is one; here it is 'X'.)
      {"NoNul", kRegSz, "abc"},
      {"Binary", kRegBinary, std::string("\x00\x01\x00\xFF", 4)},
      {"Number", kRegDword, std::string("\x78\x56\x34\x12", 4)},
      {"Empty", kRegSz, std::string()},
      {nullptr, kRegSz, std::string("default\0", 8)},
  };
  RegistryKey key;
  ASSERT_EQ(key.create(RegistryHive::kCurrentUser, sandbox_.key("values"),
                       kRegistryRead | kRegistryWrite, RegistryView::k32Bit),
            RegistryStatus::kOk);
  for (const ValueCase& c : cases) {
    // The extra 'X' lies just past the length passed on, so a store that reads one byte too many
    // shows up in the comparison. For "NoNul" the memory holds "abcX", the length is 3 and "abc"
    // must come back.
    const std::string data = c.bytes + 'X';
    ASSERT_EQ(key.setValue(c.name, c.type, data.data(),
                           static_cast<uint32_t>(c.bytes.size())),
              RegistryStatus::kOk)
        << (c.name ? c.name : "(default)");
  }
  // Reading starts after the last write, so a value that overwrote another under a different name
  // would be noticed too.
  for (const ValueCase& c : cases) {
    uint32_t type = 0;
    std::string bytes;
    EXPECT_EQ(read(RegistryHive::kCurrentUser, sandbox_.key("values"),
                   RegistryView::k32Bit, c.name, &type, &bytes),
              RegistryStatus::kOk);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.bytes) << (c.name ? c.name : "(default)");
  }
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreAsciiCase) {
  RegistryKey key;
  // One call creates both levels, "Mixed" and "Case" below it.
  ASSERT_EQ(key.create(RegistryHive::kCurrentUser, sandbox_.key("Mixed\\Case"),
                       kRegistryWrite, RegistryView::kNative),
            RegistryStatus::kOk);
  ASSERT_EQ(key.setValue("Name", kRegSz, "one", 4), RegistryStatus::kOk);
  // Differs from the first name in case alone, so it must replace "one" and not add a second
  // value. The length 4 is three letters plus the literal's NUL.
  ASSERT_EQ(key.setValue("NAME", kRegSz, "two", 4), RegistryStatus::kOk);

  uint32_t type = 0;
  std::string bytes;
  // Key and value are looked up in a third spelling that neither write used.
  ASSERT_EQ(read(RegistryHive::kCurrentUser, sandbox_.key("MIXED\\case"),
                 RegistryView::kNative, "name", &type, &bytes),
            RegistryStatus::kOk);
  EXPECT_EQ(bytes, std::string("two\0", 4));
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
  RegistryKey key;
  EXPECT_EQ(key.open(RegistryHive::kCurrentUser, sandbox_.key("absent"),
                     kRegistryRead, RegistryView::k32Bit),
            RegistryStatus::kNotFound);
  // The failed open leaves the object closed, and the same object is then reused for create().
  EXPECT_FALSE(key.isOpen());

  ASSERT_EQ(key.create(RegistryHive::kCurrentUser, sandbox_.key("present"),
                       kRegistryRead, RegistryView::k32Bit),
            RegistryStatus::kOk);
  // The text is a marker: a query that finds nothing must leave the caller's buffer as it was.
  char buffer[8] = "keep";
  uint32_t size = sizeof(buffer);
  EXPECT_EQ(key.queryValue("nothing", nullptr, buffer, &size),
            RegistryStatus::kNotFound);
  EXPECT_STREQ(buffer, "keep");
}

TEST_F(RegistryTest, ASmallBufferGivesMoreDataAndTheNeededSize) {
  RegistryKey key;
  ASSERT_EQ(key.create(RegistryHive::kCurrentUser, sandbox_.key("size"),
                       kRegistryRead | kRegistryWrite, RegistryView::k32Bit),
            RegistryStatus::kOk);
  ASSERT_EQ(key.setValue("v", kRegBinary, "0123456789", 10),
            RegistryStatus::kOk);
  char buffer[16];
  // One byte short of the stored ten. The limit is this number, not the 16 bytes of the array, and
  // the call replaces it with the size needed.
  uint32_t size = 9;
  EXPECT_EQ(key.queryValue("v", nullptr, buffer, &size),
            RegistryStatus::kMoreData);
  EXPECT_EQ(size, 10u);
  // An exact fit counts as enough room.
  size = 10;
  EXPECT_EQ(key.queryValue("v", nullptr, buffer, &size), RegistryStatus::kOk);
  EXPECT_EQ(std::string(buffer, size), "0123456789");
}

TEST_F(RegistryTest, AKeyOpenedForReadingRefusesWrites) {
  RegistryKey key;
  // create() makes the key even with read access alone; the access asked for limits what this
  // handle may do afterwards.
  ASSERT_EQ(key.create(RegistryHive::kCurrentUser, sandbox_.key("ro"),
                       kRegistryRead, RegistryView::k32Bit),
            RegistryStatus::kOk);
  EXPECT_EQ(key.setValue("v", kRegSz, "x", 2), RegistryStatus::kAccessDenied);
}

TEST_F(RegistryTest, The32BitViewOfLocalMachineSoftwareIsASeparateBranch) {
  const std::string path = sandbox_.key("view");
  // Both views write to the same path and value name before anything is read, so if they shared
  // one branch the "64" written last would show up in the 32-bit read.
  for (RegistryView view : {RegistryView::k32Bit, RegistryView::k64Bit}) {
    RegistryKey key;
    ASSERT_EQ(
        key.create(RegistryHive::kLocalMachine, path, kRegistryWrite, view),
        RegistryStatus::kOk);
    const char* text = view == RegistryView::k32Bit ? "32" : "64";
    ASSERT_EQ(key.setValue("bits", kRegSz, text, 3), RegistryStatus::kOk);
  }
  uint32_t type = 0;
  std::string bytes;
  ASSERT_EQ(read(RegistryHive::kLocalMachine, path, RegistryView::k32Bit,
                 "bits", &type, &bytes),
            RegistryStatus::kOk);
  EXPECT_EQ(bytes, std::string("32\0", 3));
  ASSERT_EQ(read(RegistryHive::kLocalMachine, path, RegistryView::k64Bit,
                 "bits", &type, &bytes),
            RegistryStatus::kOk);
  EXPECT_EQ(bytes, std::string("64\0", 3));
  // The 64-bit view sees the 32-bit branch under WOW6432Node.
  const std::string redirected =
      "Software\\WOW6432Node" + path.substr(std::string("Software").size());
  // The substr keeps everything from the backslash after "Software", so "Software\KorvelTests\..."
  // becomes "Software\WOW6432Node\KorvelTests\...".
  ASSERT_EQ(read(RegistryHive::kLocalMachine, redirected, RegistryView::k64Bit,
                 "bits", &type, &bytes),
            RegistryStatus::kOk);
  EXPECT_EQ(bytes, std::string("32\0", 3));
  // Deletes the 32-bit data by its redirected name; the sandbox's destructor uses the plain prefix
  // in each view.
  platform::deleteRegistryTree(RegistryHive::kLocalMachine, redirected,
                               RegistryView::k64Bit);
}

TEST_F(RegistryTest, CurrentUserSoftwareIsSharedByBothViews) {
  RegistryKey key;
  ASSERT_EQ(key.create(RegistryHive::kCurrentUser, sandbox_.key("shared"),
                       kRegistryWrite, RegistryView::k32Bit),
            RegistryStatus::kOk);
  ASSERT_EQ(key.setValue("v", kRegSz, "s", 2), RegistryStatus::kOk);
  uint32_t type = 0;
  std::string bytes;
  // Written through the 32-bit view, read through the 64-bit one: finding the value shows that the
  // path is not split here as it is under local machine.
  EXPECT_EQ(read(RegistryHive::kCurrentUser, sandbox_.key("shared"),
                 RegistryView::k64Bit, "v", &type, &bytes),
            RegistryStatus::kOk);
}

TEST_F(RegistryTest, DeleteTreeRemovesSubKeysAndValues) {
  RegistryKey key;
  // The value sits in the deepest key, so deleting "tree" has to work through two levels of
  // subkeys.
  ASSERT_EQ(key.create(RegistryHive::kCurrentUser, sandbox_.key("tree\\a\\b"),
                       kRegistryWrite, RegistryView::k32Bit),
            RegistryStatus::kOk);
  ASSERT_EQ(key.setValue("v", kRegSz, "x", 2), RegistryStatus::kOk);
  // On Windows a deleted key lingers until its last handle is closed, so the handle goes first.
  key.close();
  EXPECT_EQ(deleteRegistryTree(RegistryHive::kCurrentUser, sandbox_.key("tree"),
                               RegistryView::k32Bit),
            RegistryStatus::kOk);
  EXPECT_EQ(key.open(RegistryHive::kCurrentUser, sandbox_.key("tree"),
                     kRegistryRead, RegistryView::k32Bit),
            RegistryStatus::kNotFound);
  // Deleting a tree that is already gone is reported as kNotFound, not as success.
  EXPECT_EQ(deleteRegistryTree(RegistryHive::kCurrentUser, sandbox_.key("tree"),
                               RegistryView::k32Bit),
            RegistryStatus::kNotFound);
}

TEST_F(RegistryTest, WritersInParallelKeepEveryValue) {
  const std::string path = sandbox_.key("parallel");
  {
    // The key is made before the threads start, because they use open(), which does not create it.
    // The block ends this handle's life first.
    RegistryKey key;
    ASSERT_EQ(key.create(RegistryHive::kCurrentUser, path, kRegistryWrite,
                         RegistryView::k32Bit),
              RegistryStatus::kOk);
  }
  constexpr int kThreads = 4;
  constexpr int kValuesEach = 8;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run; path can be a reference since
    // the threads are joined before it goes away.
    writers.emplace_back([&, t] {
      RegistryKey key;
      // Each thread has its own handle. Results are not checked here; a failed open or write shows
      // up below as a missing value.
      key.open(RegistryHive::kCurrentUser, path, kRegistryWrite,
               RegistryView::k32Bit);
      for (int i = 0; i < kValuesEach; ++i) {
        const std::string name =
            "v" + std::to_string(t) + "_" + std::to_string(i);
        key.setValue(name.c_str(), kRegSz, name.c_str(),
                     static_cast<uint32_t>(name.size() + 1));
      }
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  // All 4 x 8 = 32 names must be there, from "v0_0" to "v3_7"; a lost update between writers would
  // leave a gap.
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kValuesEach; ++i) {
      const std::string name =
          "v" + std::to_string(t) + "_" + std::to_string(i);
      uint32_t type = 0;
      std::string bytes;
      EXPECT_EQ(read(RegistryHive::kCurrentUser, path, RegistryView::k32Bit,
                     name.c_str(), &type, &bytes),
                RegistryStatus::kOk)
          << name;
    }
  }
}

}  // namespace
}  // namespace platform
}  // namespace korvel
