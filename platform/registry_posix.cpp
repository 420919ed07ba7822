/*
 * Keeps registry keys as folders and each key's values as one file that is read whole for every
 * value operation. Opening or creating a key turns hive, path and view into a folder and records
 * it with the root and the granted access; no file stays open and no values are cached, so each
 * call sees what other processes have stored. Changes to values, key creation and tree deletion
 * take the one lock file in the root, while queries take none and rely on the values file being
 * replaced atomically.
 */
#include "platform/registry.h"

#include <errno.h>
#include <ftw.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/environment.h"
#include "platform/posix_support.h"

namespace korvel {
namespace platform {

namespace {

// The values of one key: a file "<key folder>/.values" of records
//   u32 name length, name, u32 type, u32 data length, data
// (little-endian) after a 4-byte signature. Key folders are encoded with
// encodeFileName, which never yields a leading '.', so ".values" and
// ".lock" cannot clash with a key.
constexpr char kValuesFile[] = ".values";
constexpr char kLockFile[] = ".lock";
// Written and compared as exactly four bytes; the terminating zero is not part of the file.
constexpr char kSignature[] = "KRV1";
constexpr size_t kMaxKeyNameLength = 255;

struct Value {
  std::string name;
  uint32_t type = kRegNone;
  std::string data;
};

// Appends the lowest byte first whatever the machine's byte order: 258 (0x0102) becomes the bytes
// 02 01 00 00.
void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Advances `*pos` only on success. `*pos` must not exceed the size of `in`, or the unsigned
// subtraction would wrap; loadValues starts within the text and both readers keep it there.
bool getU32(const std::string& in, size_t* pos, uint32_t* v) {
  if (in.size() - *pos < 4)
    return false;
  uint32_t r = 0;
  // The detour through unsigned char stops a byte of 0x80 or more from being sign-extended into
  // the higher bits of the result.
  for (int i = 0; i < 4; ++i)
    r |= static_cast<uint32_t>(static_cast<unsigned char>(in[*pos + i]))
         << (8 * i);
  *pos += 4;
  *v = r;
  return true;
}

bool getBytes(const std::string& in,
              size_t* pos,
              uint32_t n,
              std::string* out) {
  // Comparing with the bytes that remain, rather than adding `n` to `*pos`, cannot overflow even
  // for a huge length read from a damaged file.
  if (in.size() - *pos < n)
    return false;
  out->assign(in, *pos, n);
  *pos += n;
  return true;
}

// Reads the values of the key in `dir`. A key without a values file has no
// values; a damaged file is a failure, so that no write replaces it blindly.
bool loadValues(const std::string& dir, std::vector<Value>* values) {
  values->clear();
  const std::string file = posix::joinPath(dir, kValuesFile);
  struct stat st;
  // Only a file that does not exist counts as "no values". Other lstat errors go on to the read,
  // so they are not mistaken for an empty key.
  if (lstat(file.c_str(), &st) != 0 && errno == ENOENT)
    return true;
  std::string text;
  if (!posix::readFile(file, &text))
    return false;
  // A text shorter than four bytes also compares unequal, so an empty file counts as damaged and
  // position 4 below lies within the text.
  if (text.compare(0, 4, kSignature) != 0)
    return false;
  size_t pos = 4;
  // The loop succeeds only when the last record ends exactly at the end of the text; leftover
  // bytes make the next read fail. A value "Path" with 4 data bytes takes 4 + 4 + 4 + 4 + 4 = 20
  // bytes.
  while (pos < text.size()) {
    Value v;
    uint32_t length = 0;
    if (!getU32(text, &pos, &length) ||
        !getBytes(text, &pos, length, &v.name) ||
        !getU32(text, &pos, &v.type) || !getU32(text, &pos, &length) ||
        !getBytes(text, &pos, length, &v.data)) {
      return false;
    }
    values->push_back(std::move(v));
  }
  return true;
}

// Writes the complete list, so callers must load, change and store under one lock. An empty list
// leaves a file with just the signature, which loads again as no values.
bool storeValues(const std::string& dir, const std::vector<Value>& values) {
  std::string text(kSignature, 4);
  for (const Value& v : values) {
    putU32(text, static_cast<uint32_t>(v.name.size()));
    text += v.name;
    putU32(text, v.type);
    putU32(text, static_cast<uint32_t>(v.data.size()));
    text += v.data;
  }
  return posix::writeFileAtomically(posix::joinPath(dir, kValuesFile), text,
                                    0600);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Evaluated anew for each key path, so a changed environment affects later opens but not keys
// already open. Empty when no state folder can be determined, which keyFolder reports as kFailed.
std::string registryRoot() {
  std::string root = environmentVariable("KORVEL_REGISTRY_ROOT");
  if (!root.empty())
    return root;
  std::string state = posix::xdgBaseDirectory("XDG_STATE_HOME", ".local/state");
  if (state.empty())
    return std::string();
  return posix::joinPath(state, "korvel/registry");
}

const char* hiveFolder(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::kClassesRoot:
      return "hkey_classes_root";
    case RegistryHive::kCurrentUser:
      return "hkey_current_user";
    case RegistryHive::kLocalMachine:
      return "hkey_local_machine";
  }
  return "";
}

// The folder of key `path` in `view`, or kInvalid for a malformed path.
RegistryStatus keyFolder(RegistryHive hive,
                         const std::string& path,
                         RegistryView view,
                         std::string* root,
                         std::string* folder) {
  *root = registryRoot();
  if (root->empty())
    return RegistryStatus::kFailed;
  std::vector<std::string> parts;
  if (!path.empty()) {
    size_t start = 0;
    // Splits at each backslash. "Software\Korvel" gives two parts, while a leading, trailing or
    // doubled backslash gives an empty part and so kInvalid.
    for (;;) {
      size_t end = path.find('\\', start);
      std::string part = path.substr(
          start, end == std::string::npos ? std::string::npos : end - start);
      if (part.empty() || part.size() > kMaxKeyNameLength)
        return RegistryStatus::kInvalid;
      parts.push_back(asciiLower(part));
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
  }
  // The 32-bit view of HKLM\SOFTWARE is its WOW6432Node branch.
  if (view == RegistryView::k32Bit && hive == RegistryHive::kLocalMachine &&
      !parts.empty() && parts[0] == "software" &&
      (parts.size() < 2 || parts[1] != "wow6432node")) {
    // "Software\Korvel" becomes software, wow6432node, korvel, and "Software" alone becomes the
    // branch itself. A path that already names the branch is left as it is, so it is not inserted
    // twice.
    parts.insert(parts.begin() + 1, "wow6432node");
  }
  std::string dir = posix::joinPath(*root, hiveFolder(hive));
  for (const std::string& part : parts)
    dir = posix::joinPath(dir, posix::encodeFileName(part, true));
  *folder = dir;
  return RegistryStatus::kOk;
}

// A non-zero result stops the nftw walk and becomes its return value. remove() handles files as
// well as empty folders.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

}  // namespace

// `root` is kept beside `folder` so that later writes lock the same file the key was opened under,
// even if the environment has changed since.
struct RegistryKey::State {
  bool open = false;
  unsigned access = 0;
  std::string root;
  std::string folder;
};

RegistryKey::RegistryKey() : state_(new State) {}

RegistryKey::~RegistryKey() = default;

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : state_(std::move(other.state_)) {
  // The moved-from key gets a fresh closed state, so it can be opened again.
  other.state_.reset(new State);
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other)
    state_.swap(other.state_);
  other.close();
  return *this;
}

RegistryStatus RegistryKey::open(RegistryHive hive,
                                 const std::string& path,
                                 unsigned access,
                                 RegistryView view) {
  // Closing before anything can fail means that a failed open leaves the object closed, not still
  // on its former key.
  close();
  std::string root, folder;
  RegistryStatus status = keyFolder(hive, path, view, &root, &folder);
  if (status != RegistryStatus::kOk)
    return status;
  if (!isDirectory(folder))
    return RegistryStatus::kNotFound;
  state_->open = true;
  // The rights are only recorded here; each value method checks them before it touches the store.
  state_->access = access;
  state_->root = root;
  state_->folder = folder;
  return RegistryStatus::kOk;
}

RegistryStatus RegistryKey::create(RegistryHive hive,
                                   const std::string& path,
                                   unsigned access,
                                   RegistryView view) {
  close();
  std::string root, folder;
  RegistryStatus status = keyFolder(hive, path, view, &root, &folder);
  if (status != RegistryStatus::kOk)
    return status;
  // The root has to exist before the lock file inside it can be created, so this step comes before
  // the lock.
  if (!posix::makeDirectories(root, 0700))
    return RegistryStatus::kFailed;
  {
    // Holding the lock keeps deleteRegistryTree from removing parent folders while the chain is
    // being made. The block releases it before the state is filled in.
    posix::FileLock lock(posix::joinPath(root, kLockFile));
    if (!lock.locked() || !posix::makeDirectories(folder, 0700))
      return RegistryStatus::kFailed;
  }
  state_->open = true;
  state_->access = access;
  state_->root = root;
  state_->folder = folder;
  return RegistryStatus::kOk;
}

bool RegistryKey::isOpen() const {
  return state_ && state_->open;
}

void RegistryKey::close() {
  if (state_)
    *state_ = State();
}

RegistryStatus RegistryKey::queryValue(const char* name,
                                       uint32_t* type,
                                       void* data,
                                       uint32_t* size) const {
  if (!isOpen() || size == nullptr)
    return RegistryStatus::kInvalid;
  if (!(state_->access & kRegistryRead))
    return RegistryStatus::kAccessDenied;
  // Without this check a deleted key would look like one without values, because loadValues
  // accepts a missing file, and the caller would get kNotFound.
  if (!isDirectory(state_->folder))
    return RegistryStatus::kFailed;  // the key was deleted meanwhile
  std::vector<Value> values;
  if (!loadValues(state_->folder, &values))
    return RegistryStatus::kFailed;
  const std::string wanted = name ? name : "";
  for (const Value& v : values) {
    if (!equalsIgnoringAsciiCase(v.name, wanted))
      continue;
    const uint32_t length = static_cast<uint32_t>(v.data.size());
    // For a 10-byte value and a 4-byte buffer, `*size` becomes 10 and `*type` stays untouched.
    // With a null `data` the incoming `*size` is ignored.
    if (data != nullptr) {
      if (*size < length) {
        *size = length;
        return RegistryStatus::kMoreData;
      }
      if (length > 0)
        std::memcpy(data, v.data.data(), length);
    }
    *size = length;
    if (type != nullptr)
      *type = v.type;
    return RegistryStatus::kOk;
  }
  return RegistryStatus::kNotFound;
}

RegistryStatus RegistryKey::setValue(const char* name,
                                     uint32_t type,
                                     const void* data,
                                     uint32_t size) {
  if (!isOpen() || (data == nullptr && size != 0))
    return RegistryStatus::kInvalid;
  if (!(state_->access & kRegistryWrite))
    return RegistryStatus::kAccessDenied;
  // The lock spans load, change and store. Otherwise two writers could load the same list, and the
  // second store would drop the first one's value.
  posix::FileLock lock(posix::joinPath(state_->root, kLockFile));
  if (!lock.locked() || !isDirectory(state_->folder))
    return RegistryStatus::kFailed;
  std::vector<Value> values;
  if (!loadValues(state_->folder, &values))
    return RegistryStatus::kFailed;
  const std::string wanted = name ? name : "";
  // Built from pointer and length, so zero bytes inside the data are kept.
  std::string bytes(static_cast<const char*>(data), size);
  bool replaced = false;
  for (Value& v : values) {
    // Replacing keeps the spelling of the stored name: setting "PATH" over an existing "Path"
    // changes type and data, but the name stays "Path".
    if (equalsIgnoringAsciiCase(v.name, wanted)) {
      v.type = type;
      v.data.swap(bytes);
      replaced = true;
      break;
    }
  }
  if (!replaced)
    values.push_back(Value{wanted, type, std::move(bytes)});
  return storeValues(state_->folder, values) ? RegistryStatus::kOk
                                             : RegistryStatus::kFailed;
}

RegistryStatus RegistryKey::deleteValue(const char* name) {
  if (!isOpen())
    return RegistryStatus::kInvalid;
  if (!(state_->access & kRegistryWrite))
    return RegistryStatus::kAccessDenied;
  posix::FileLock lock(posix::joinPath(state_->root, kLockFile));
  if (!lock.locked() || !isDirectory(state_->folder))
    return RegistryStatus::kFailed;
  std::vector<Value> values;
  if (!loadValues(state_->folder, &values))
    return RegistryStatus::kFailed;
  const std::string wanted = name ? name : "";
  // The file is rewritten only when a value was removed; an unknown name leaves it as it is.
  for (size_t i = 0; i < values.size(); ++i) {
    if (equalsIgnoringAsciiCase(values[i].name, wanted)) {
      values.erase(values.begin() + static_cast<ptrdiff_t>(i));
      return storeValues(state_->folder, values) ? RegistryStatus::kOk
                                                 : RegistryStatus::kFailed;
    }
  }
  return RegistryStatus::kNotFound;
}

// The view decides how much goes: "Software" of the local machine in the 32-bit view removes just
// the wow6432node branch, in the other views the whole folder including that branch.
RegistryStatus deleteRegistryTree(RegistryHive hive,
                                  const std::string& path,
                                  RegistryView view) {
  if (path.empty())
    return RegistryStatus::kInvalid;  // never a whole hive
  std::string root, folder;
  RegistryStatus status = keyFolder(hive, path, view, &root, &folder);
  if (status != RegistryStatus::kOk)
    return status;
  posix::FileLock lock(posix::joinPath(root, kLockFile));
  if (!lock.locked())
    return RegistryStatus::kFailed;
  if (!isDirectory(folder))
    return RegistryStatus::kNotFound;
  // FTW_DEPTH visits a folder after its contents, which remove() needs because it deletes only
  // empty folders. FTW_PHYS does not follow symbolic links, so a link is removed and its target
  // stays. A failure midway leaves the tree partly deleted.
  if (nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
    return RegistryStatus::kFailed;
  return RegistryStatus::kOk;
}

}  // namespace platform
}  // namespace korvel
