/*
 * Checks what the installer writes to the registry and to its marker file. registerUrlProtocol
 * fills a key under the classes root that lets an address start the product, and registerProduct
 * fills the uninstall entry and writes the marker file into the install folder. The fixture
 * supplies a filled InstallState under a unique product id; each test registers it, reads the
 * values back through small helpers and names the keys to delete at the end. The last tests cover
 * only the functions that build key names and the open command.
 */
#include "install/registration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/registry_values.h"
#include "install/icon_assets.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform_test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Ends with a backslash, so a key name can be appended directly.
constexpr char kUninstallPrefix[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The text of a value, or "<missing>".
std::string readText(RegistryHive hive,
                     const std::string& key,
                     const char* name) {
  // Large enough for the longest text read here, the open command with a folder name of 700
  // characters. A null name reads the default value of the key. A value that exists but is empty
  // gives "", which keeps it apart from "<missing>".
  char buffer[4096];
  if (!readRegValue(hive, key, name, buffer, sizeof(buffer)))
    return "<missing>";
  return buffer;
}

// Type and size of a value, read in the program's (32-bit) view.
bool rawValue(RegistryHive hive,
              const std::string& key,
              const char* name,
              uint32_t* type,
              uint32_t* size) {
  // The query runs only if the key could be opened. Passing null for the data asks for type and
  // size alone.
  platform::RegistryKey raw;
  return raw.open(hive, key, platform::kRegistryRead,
                  platform::RegistryView::k32Bit) ==
             platform::RegistryStatus::kOk &&
         raw.queryValue(name, type, nullptr, size) ==
             platform::RegistryStatus::kOk;
}

// Any failure to open the key for reading counts as absent, not just a key that is not there.
bool keyExists(RegistryHive hive, const std::string& key) {
  platform::RegistryKey raw;
  return raw.open(hive, key, platform::kRegistryRead,
                  platform::RegistryView::k32Bit) ==
         platform::RegistryStatus::kOk;
}

class RegistrationTest : public ::testing::Test {
 protected:
  // The unique id keeps the test away from real products and from other runs, since on Windows the
  // keys are real.
  RegistrationTest() : productId_(test::uniqueName("kvreg")) {
    // Both folder names contain blanks on purpose, so a command line with missing quotes would
    // show in the comparisons.
    installDir_ = sandbox_.dir().file("Program Files") +
                  platform::kPathSeparator + "Korvel App" +
                  platform::kPathSeparator;
    fs::create_directories(installDir_);
    state_.productId = productId_;
    state_.nameTag2 = "store42";
    state_.nameTag3 = "web";
    state_.nameTag4 = "partner";
    state_.nameTag5 = "ref7";
    state_.displayName = "Korvel Studio";
    state_.assetBaseName = "korvel_blue";
    state_.installDir = installDir_;
    state_.productExePath = installDir_ + "Korvel.exe";
    // 2049 bytes, one more than 2 KiB, so the size in KiB must round up to 3.
    state_.installedBytes = 2 * 1024 + 1;
  }
  // The program writes real keys on Windows (the POSIX registry is the
  // sandbox's own): remove what this test's product id named.
  ~RegistrationTest() override {
    // Each name is deleted in both registry views and under both places a test may have written
    // to, with all subkeys. The results are ignored, because many of these keys were never
    // created.
    for (const std::string& id : removeIds_) {
      for (platform::RegistryView view :
           {platform::RegistryView::k32Bit, platform::RegistryView::k64Bit}) {
        platform::deleteRegistryTree(RegistryHive::kClassesRoot, id, view);
        platform::deleteRegistryTree(RegistryHive::kLocalMachine,
                                     kUninstallPrefix + id, view);
      }
    }
  }
  // Call it before registering, so that the keys are also deleted when an ASSERT ends the test
  // early. It takes the name of the key, which differs from the product id when the id holds
  // characters that are replaced.
  void removeLater(const std::string& keyName) {
    removeIds_.push_back(keyName);
  }

  // Declared first, so it exists before the constructor body uses it and is still there while the
  // destructor deletes the keys.
  test::PlatformSandbox sandbox_;
  std::string productId_;
  std::string installDir_;
  InstallState state_;
  std::vector<std::string> removeIds_;
};

TEST_F(RegistrationTest, TheProtocolKeyHoldsItsTenValuesAndTheOpenCommand) {
  removeLater(productId_);
  ASSERT_TRUE(registerUrlProtocol(state_, productId_));
  const RegistryHive hive = RegistryHive::kClassesRoot;
  const std::string& key = productId_;

  // The default value of the key, reached by the null name.
  EXPECT_EQ(readText(hive, key, nullptr), "URL:" + productId_);
  EXPECT_EQ(readText(hive, key, "Version"), "25.09.23.1");
  EXPECT_EQ(readText(hive, key, "productId"), productId_);
  EXPECT_EQ(readText(hive, key, "Channel"), "store42");
  EXPECT_EQ(readText(hive, key, "Source"), "web");
  EXPECT_EQ(readText(hive, key, "Distribution"), "partner");
  EXPECT_EQ(readText(hive, key, "Referrer"), "ref7");
  EXPECT_EQ(readText(hive, key, "displayName"), "Korvel Studio");
  EXPECT_EQ(readText(hive, key, "assetBaseName"), "korvel_blue");

  // The size starts at 99 so that the 0 expected below must come from the query.
  uint32_t type = 0, size = 99;
  // The marker is a text value without a single data byte.
  ASSERT_TRUE(rawValue(hive, key, "URL Protocol", &type, &size));
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(size, 0u);
  // Texts are stored with their NUL: the version is 10 characters + 1.
  ASSERT_TRUE(rawValue(hive, key, "Version", &type, &size));
  EXPECT_EQ(type, platform::kRegSz);
  EXPECT_EQ(size, 11u);

  EXPECT_TRUE(keyExists(hive, key + "\\shell"));
  // Each level is checked by itself before the command value is read from the deepest one.
  EXPECT_TRUE(keyExists(hive, key + "\\shell\\open"));
  // The folder's blanks stay inside the first pair of quotes.
  EXPECT_EQ(readText(hive, key + "\\shell\\open\\command", nullptr),
            "\"" + installDir_ + "Korvel.exe\" \"%1\"");
}

TEST_F(RegistrationTest, TheRegistrationKeyNamesIconNameFolderAndUninstaller) {
  removeLater(productId_);
  const std::string keyPath = registrationKeyPath(productId_);
  EXPECT_EQ(keyPath, kUninstallPrefix + productId_);
  // Also writes the marker file that is checked at the end of this test.
  ASSERT_TRUE(registerProduct(state_, keyPath));
  const RegistryHive hive = RegistryHive::kLocalMachine;

  EXPECT_EQ(readText(hive, keyPath, "DisplayIcon"), iconFilePath(state_));
  EXPECT_EQ(iconFilePath(state_), installDir_ + "korvel_blue.ico");
  EXPECT_EQ(readText(hive, keyPath, "DisplayName"), "Korvel Studio");
  EXPECT_EQ(readText(hive, keyPath, "InstallLocation"), installDir_);
  EXPECT_EQ(readText(hive, keyPath, "Publisher"), "Korvel");
  // Quoted, since Windows runs it as a command line.
  EXPECT_EQ(readText(hive, keyPath, "UninstallString"),
            "\"" + installDir_ + "Uninstall.exe\"");
  // The switch stands outside the quotes, so it reaches the uninstaller as an argument of its own
  // and is not taken as part of the path.
  EXPECT_EQ(readText(hive, keyPath, "QuietUninstallString"),
            "\"" + installDir_ + "Uninstall.exe\" -slient");
  EXPECT_EQ(readText(hive, keyPath, "DisplayVersion"), "25.09.23.1");
  // Today, as yyyymmdd.
  const std::string date = readText(hive, keyPath, "InstallDate");
  ASSERT_EQ(date.size(), 8u) << date;
  EXPECT_EQ(date.find_first_not_of("0123456789"), std::string::npos) << date;
  // Only the century is compared, so the test does not depend on the clock or on midnight passing
  // between writing and reading.
  EXPECT_EQ(date.compare(0, 2, "20"), 0) << date;

  // Numbers are DWORDs: the size in KiB, rounded up, and the two flags.
  const struct {
    // Names the value in a failure message and serves as the registry value name as well.
    const char* name;
    uint32_t value;
  } numbers[] = {{"EstimatedSize", 3}, {"NoModify", 1}, {"NoRepair", 1}};
  for (const auto& number : numbers) {
    uint32_t type = 0, size = 0, value = 0;
    ASSERT_TRUE(rawValue(hive, keyPath, number.name, &type, &size))
        << number.name;
    EXPECT_EQ(type, platform::kRegDword) << number.name;
    // ASSERT, because the four bytes are copied into a uint32_t below.
    ASSERT_EQ(size, 4u) << number.name;
    char bytes[8] = {};  // the reader keeps one byte for a text's end
    ASSERT_TRUE(readRegValue(hive, keyPath, number.name, bytes, sizeof bytes));
    // Copied rather than cast, since a char buffer need not be aligned for a uint32_t.
    std::memcpy(&value, bytes, sizeof value);
    EXPECT_EQ(value, number.value) << number.name;
  }

  // The marker file holds the product id and nothing else.
  EXPECT_EQ(test::readFileBytes(markerFilePath(state_)), productId_);
  EXPECT_EQ(markerFilePath(state_), installDir_ + "korvel.pid");
}

TEST_F(RegistrationTest, WithoutAssetBaseNameTheIconIsTheExecutable) {
  removeLater(productId_);
  // With no base name there is no icon file to point to, so DisplayIcon must fall back to the
  // executable.
  state_.assetBaseName.clear();
  ASSERT_TRUE(registerUrlProtocol(state_, productId_));
  ASSERT_TRUE(registerProduct(state_, registrationKeyPath(productId_)));
  EXPECT_EQ(readText(RegistryHive::kLocalMachine,
                     registrationKeyPath(productId_), "DisplayIcon"),
            state_.productExePath);
  // The value is still written, only empty; a value left out would read as "<missing>".
  EXPECT_EQ(readText(RegistryHive::kClassesRoot, productId_, "assetBaseName"),
            "");
}

TEST_F(RegistrationTest, ASecondRunOverwritesTheValues) {
  removeLater(productId_);
  ASSERT_TRUE(registerUrlProtocol(state_, productId_));
  ASSERT_TRUE(registerProduct(state_, registrationKeyPath(productId_)));
  // Only the name changes between the runs, so both keys must show the new text and not keep the
  // first one.
  state_.displayName = "Korvel 2";
  ASSERT_TRUE(registerUrlProtocol(state_, productId_));
  ASSERT_TRUE(registerProduct(state_, registrationKeyPath(productId_)));
  EXPECT_EQ(readText(RegistryHive::kClassesRoot, productId_, "displayName"),
            "Korvel 2");
  EXPECT_EQ(readText(RegistryHive::kLocalMachine,
                     registrationKeyPath(productId_), "DisplayName"),
            "Korvel 2");
  // The marker file is replaced and not appended to, otherwise it would hold the id twice.
  EXPECT_EQ(test::readFileBytes(markerFilePath(state_)), productId_);
}

TEST_F(RegistrationTest, ALongExecutablePathGivesTheWholeOpenCommand) {
  removeLater(productId_);
  // Well beyond the 260 characters of MAX_PATH, so a command cut to such a buffer would lose its
  // end and the closing "%1". The file need not exist, as its path is only written down.
  state_.productExePath = installDir_ + std::string(700, 'd') +
                          platform::kPathSeparator + "Korvel.exe";
  ASSERT_TRUE(registerUrlProtocol(state_, productId_));
  EXPECT_EQ(readText(RegistryHive::kClassesRoot,
                     productId_ + "\\shell\\open\\command", nullptr),
            "\"" + state_.productExePath + "\" \"%1\"");
}

TEST_F(RegistrationTest, AnUnsafeProductIdCannotMoveTheKeys) {
  // A product id from a crafted file name: the keys keep to their place.
  const std::string unique = test::uniqueName("kv");
  // Each backslash would otherwise start a new key level. Both become '_', so "<unique>\..\Run"
  // turns into the single name "<unique>_.._Run", and the dots may stay since they no longer form
  // a level.
  const std::string id = unique + "\\..\\Run";
  const std::string safe = unique + "_.._Run";
  removeLater(safe);
  // The bare name is removed too, in case the id was split at its backslash and a key was made
  // there after all.
  removeLater(unique);
  state_.productId = id;
  EXPECT_EQ(urlProtocolKeyName(id), safe);
  EXPECT_EQ(registrationKeyPath(id), kUninstallPrefix + safe);
  ASSERT_TRUE(registerUrlProtocol(state_, id));
  ASSERT_TRUE(registerProduct(state_, registrationKeyPath(id)));
  EXPECT_TRUE(keyExists(RegistryHive::kClassesRoot, safe));
  EXPECT_FALSE(keyExists(RegistryHive::kClassesRoot, unique));
  EXPECT_FALSE(keyExists(RegistryHive::kLocalMachine,
                         std::string(kUninstallPrefix) + unique));
  // The values keep the id as it was.
  EXPECT_EQ(readText(RegistryHive::kClassesRoot, safe, "productId"), id);
  EXPECT_EQ(test::readFileBytes(markerFilePath(state_)), id);
}

// The key name must be neither empty nor a name with a special meaning: an empty id becomes "_",
// the two dots become "__", and the device name CON gets a leading underscore. An ordinary id
// stays as it is.
TEST(RegistrationNamesTest, EmptyAndDeviceIdsGetKeysOfTheirOwn) {
  EXPECT_EQ(urlProtocolKeyName(""), "_");
  EXPECT_EQ(urlProtocolKeyName(".."), "__");
  EXPECT_EQ(urlProtocolKeyName("CON"), "_CON");
  EXPECT_EQ(urlProtocolKeyName("korvel"), "korvel");
}

TEST(RegistrationNamesTest, TheOpenCommandQuotesPathAndPlaceholder) {
  // Windows puts the address in place of %1. The quotes keep it, and a path with blanks, as one
  // argument each.
  EXPECT_EQ(urlProtocolOpenCommand("C:\\Program Files\\Korvel\\Korvel.exe"),
            "\"C:\\Program Files\\Korvel\\Korvel.exe\" \"%1\"");
  // A '%' in the path is copied, never read as a format.
  EXPECT_EQ(urlProtocolOpenCommand("C:\\100%s\\K.exe"),
            "\"C:\\100%s\\K.exe\" \"%1\"");
}

}  // namespace
}  // namespace korvel
