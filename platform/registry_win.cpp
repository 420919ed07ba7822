/*
 * Passes each operation to the system's ANSI registry functions and folds their error codes into
 * RegistryStatus. The open handle is the only state: rights and view are merged into one access
 * mask when a key is opened or created, and from then on the system enforces them, so writing
 * through a read-only key comes back as kAccessDenied from the call itself. Deleting a tree works
 * on hive and path and needs no open RegistryKey.
 */
#include "platform/registry.h"

#include <windows.h>

#include "platform/scoped_handle_win.h"

namespace korvel {
namespace platform {

struct RegistryKey::State {
  ScopedRegKey key;
};

namespace {

HKEY rootKey(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::kClassesRoot:
      return HKEY_CLASSES_ROOT;
    case RegistryHive::kCurrentUser:
      return HKEY_CURRENT_USER;
    case RegistryHive::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
  }
  return nullptr;
}

// kNative adds no flag, which leaves the choice of view to the system's default for the running
// process.
REGSAM viewFlag(RegistryView view) {
  switch (view) {
    case RegistryView::k32Bit:
      return KEY_WOW64_32KEY;
    case RegistryView::k64Bit:
      return KEY_WOW64_64KEY;
    case RegistryView::kNative:
      break;
  }
  return 0;
}

// Reading in the 32-bit view gives KEY_READ | KEY_WOW64_32KEY; both access bits together give the
// union of the read and write masks.
REGSAM accessMask(unsigned access, RegistryView view) {
  REGSAM sam = viewFlag(view);
  if (access & kRegistryRead)
    sam |= KEY_READ;
  if (access & kRegistryWrite)
    sam |= KEY_WRITE;
  return sam;
}

// Codes not listed become kFailed, among them ERROR_KEY_DELETED, which a handle gives after its
// key was deleted elsewhere.
RegistryStatus statusOf(LSTATUS rc) {
  switch (rc) {
    case ERROR_SUCCESS:
      return RegistryStatus::kOk;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return RegistryStatus::kNotFound;
    case ERROR_MORE_DATA:
      return RegistryStatus::kMoreData;
    case ERROR_ACCESS_DENIED:
      return RegistryStatus::kAccessDenied;
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
      return RegistryStatus::kInvalid;
    default:
      return RegistryStatus::kFailed;
  }
}

}  // namespace

RegistryKey::RegistryKey() : state_(new State) {}

RegistryKey::~RegistryKey() = default;

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : state_(std::move(other.state_)) {
  other.state_.reset(new State);
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  // Without this test a self-move would close the key it is meant to keep. After close() the swap
  // hands `other` an empty state.
  if (this != &other) {
    close();
    state_.swap(other.state_);
  }
  return *this;
}

RegistryStatus RegistryKey::open(RegistryHive hive,
                                 const std::string& path,
                                 unsigned access,
                                 RegistryView view) {
  close();
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExA(rootKey(hive), path.c_str(), 0,
                             accessMask(access, view), &key);
  if (rc != ERROR_SUCCESS)
    return statusOf(rc);
  // Ownership of the handle passes to the state only on success, so a failed call leaves the
  // object closed.
  state_->key.reset(key);
  return RegistryStatus::kOk;
}

RegistryStatus RegistryKey::create(RegistryHive hive,
                                   const std::string& path,
                                   unsigned access,
                                   RegistryView view) {
  close();
  HKEY key = nullptr;
  // Opens the key when it already exists. The last argument, which would tell the two cases apart,
  // is null because the result does not report it.
  LSTATUS rc = RegCreateKeyExA(
      rootKey(hive), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
      accessMask(access, view), nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS)
    return statusOf(rc);
  state_->key.reset(key);
  return RegistryStatus::kOk;
}

bool RegistryKey::isOpen() const {
  return state_ && state_->key.isOpen();
}

void RegistryKey::close() {
  if (state_)
    state_->key.reset();
}

RegistryStatus RegistryKey::queryValue(const char* name,
                                       uint32_t* type,
                                       void* data,
                                       uint32_t* size) const {
  if (!isOpen() || size == nullptr)
    return RegistryStatus::kInvalid;
  DWORD valueType = REG_NONE;
  DWORD bytes = *size;
  LSTATUS rc = RegQueryValueExA(state_->key.get(), name, nullptr, &valueType,
                                static_cast<BYTE*>(data), &bytes);
  // Only these two results carry a value size; after any other error the caller's `*size` is
  // unchanged. The type is given on success alone.
  if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA)
    *size = bytes;
  if (rc == ERROR_SUCCESS && type != nullptr)
    *type = valueType;
  return statusOf(rc);
}

RegistryStatus RegistryKey::setValue(const char* name,
                                     uint32_t type,
                                     const void* data,
                                     uint32_t size) {
  if (!isOpen() || (data == nullptr && size != 0))
    return RegistryStatus::kInvalid;
  // `size` goes through as given, so a caller that stores text must count the terminating zero
  // itself.
  return statusOf(RegSetValueExA(state_->key.get(), name, 0, type,
                                 static_cast<const BYTE*>(data), size));
}

RegistryStatus RegistryKey::deleteValue(const char* name) {
  if (!isOpen())
    return RegistryStatus::kInvalid;
  return statusOf(RegDeleteValueA(state_->key.get(), name));
}

RegistryStatus deleteRegistryTree(RegistryHive hive,
                                  const std::string& path,
                                  RegistryView view) {
  if (path.empty())
    return RegistryStatus::kInvalid;  // never a whole hive
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExA(rootKey(hive), path.c_str(), 0,
                             KEY_ALL_ACCESS | viewFlag(view), &key);
  if (rc != ERROR_SUCCESS)
    return statusOf(rc);
  {
    // Closed before the key itself is deleted.
    const ScopedRegKey tree(key);
    // With a null sub-key name this removes the values and sub-keys but leaves the key itself,
    // hence the separate deletion below.
    rc = RegDeleteTreeA(tree.get(), nullptr);
  }
  if (rc != ERROR_SUCCESS)
    return statusOf(rc);
  // The view flag must match the one used for opening, or the path could name the key in the other
  // view. The call fails if a sub-key has been added in the meantime.
  return statusOf(
      RegDeleteKeyExA(rootKey(hive), path.c_str(), viewFlag(view), 0));
}

}  // namespace platform
}  // namespace korvel
