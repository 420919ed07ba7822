#include "packager/packager.h"

#include <archive.h>
#include <archive_entry.h>
#include <json/json.h>
#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "common/text.h"
#include "download/manifest.h"
#include "download/md5.h"
#include "download/safe_path.h"
#include "download/signing.h"
#include "platform/native_path.h"
#include "platform/text_codec.h"

namespace korvel {
namespace packager {

namespace {

namespace fs = std::filesystem;

constexpr size_t kReadBlock = 1 << 20;
// Below the output folder: the package folders, each named by its
// package's SHA-256; the copy of every manifest published; and, while a
// publish packs, its own folder of packages not yet in place.
constexpr char kFilesFolder[] = "files";
constexpr char kKeptManifestsFolder[] = "manifests";
constexpr char kPackingFolderPrefix[] = ".korvel-packing-";

// collect() fills the first half, and packFile(), on one worker thread, the second. Workers share
// the list but each entry belongs to one of them, so no lock is needed. A non-empty `error` marks
// a file that could not be packed.
struct ProductFile {
  fs::path source;
  std::vector<std::wstring> folders;  // below the product folder
  std::wstring name;
  // The size seen while collecting. packFile() puts it into the archive header and refuses the
  // file if it reads a different amount.
  int64_t size = 0;
  // Filled by packing.
  std::string md5;
  std::string sha256;  // of the package's bytes
  int64_t packageSize = 0;
  std::string error;
};

std::string utf8(const std::wstring& wide) {
  return platform::wideToUtf8(wide);
}

// The path below the product folder with forward slashes, for messages only.
std::string describe(const ProductFile& file) {
  std::wstring path;
  for (const std::wstring& folder : file.folders)
    path += folder + L"/";
  return utf8(path + file.name);
}

std::string ansi(const std::wstring& wide) {
  return platform::wideToAnsi(wide);
}

// What keeps a name out of the manifest, or empty when it can go in.
std::string nameProblem(const std::wstring& component) {
  // Converts to the code page and back. A character the code page lacks does not survive the trip,
  // so the result differs from the original name.
  const std::string asAnsi = ansi(component);
  if (platform::ansiToWide(asAnsi.data(), asAnsi.size()) != component)
    return "it cannot be written in the installer's code page";
  // The name must come back as exactly one unchanged part. One that is split or altered would be
  // placed under another path than the one packed here.
  std::vector<std::wstring> parts;
  if (!splitRelativePath(component, &parts) || parts.size() != 1 ||
      parts[0] != component) {
    return "the installer would not place it where it is";
  }
  return std::string();
}

// Seconds and nanoseconds since 1970 of a file time. C++17 has no
// conversion between the file clock and the system clock. Their epochs lie
// a whole number of seconds apart, so the difference of their present
// times, rounded to the second, is that distance exactly: a file's time,
// and so its package's bytes, comes out the same at every publish (the
// unrounded difference moved it by a tick or two from run to run, and an
// unchanged file got a package of other bytes at another address).
void unixTime(fs::file_time_type time, int64_t* seconds, long* nanos) {
  namespace chrono = std::chrono;
  const auto epochDistance = chrono::round<chrono::seconds>(
      fs::file_time_type::clock::now().time_since_epoch() -
      chrono::duration_cast<fs::file_time_type::duration>(
          chrono::system_clock::now().time_since_epoch()));
  const auto sinceEpoch = chrono::duration_cast<chrono::nanoseconds>(
      time.time_since_epoch() - epochDistance);
  const auto whole = chrono::floor<chrono::seconds>(sinceEpoch);
  *seconds = whole.count();
  *nanos = static_cast<long>((sinceEpoch - whole).count());
}

// The package file being written, and the SHA-256 of its bytes so far.
struct PackageStream {
  std::ofstream out;
  Sha256 sha256;
};

// The callback libarchive hands its output to; `data` is the PackageStream given to
// archive_write_open(). Hashing here saves reading the package again, and is right because the
// bytes come in file order. Returning -1 makes the libarchive call that led here fail.
la_ssize_t writeToStream(archive*, void* data, const void* buffer, size_t n) {
  auto* stream = static_cast<PackageStream*>(data);
  stream->out.write(static_cast<const char*>(buffer),
                    static_cast<std::streamsize>(n));
  stream->sha256.update(buffer, n);
  return stream->out.good() ? static_cast<la_ssize_t>(n) : -1;
}

struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Packs one file into `target`, computing the digest of what it reads and
// the SHA-256 of the package it writes.
bool packFile(ProductFile* file,
              const fs::path& target,
              const Options& options) {
  // Entry names are Unicode in 7z; on POSIX libarchive converts them
  // through the C library.
  platform::ScopedUtf8Names utf8Names;
  // Opened before the target, so an unreadable source does not leave an empty package behind.
  std::ifstream in(file->source, std::ios::binary);
  if (!in) {
    file->error = "cannot read " + describe(*file);
    return false;
  }
  // Must be declared before `writer`. Freeing an archive that is still open closes it first, which
  // can call writeToStream() once more, so on an early return the stream has to outlive the
  // writer.
  PackageStream package;
  package.out.open(target, std::ios::binary | std::ios::trunc);
  if (!package.out) {
    file->error = "cannot write the package of " + describe(*file);
    return false;
  }
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_new());
  const std::string level = std::to_string(options.level);
  // The format comes first, since the options are addressed to the "7zip" module. The chain stops
  // at the first failure, so the message is about that step; a compression name libarchive does
  // not know ends here. A null writer has no error text to ask for.
  if (!writer || archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression",
                                      options.compression.c_str()) !=
          ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression-level",
                                      level.c_str()) != ARCHIVE_OK ||
      // No padding of the last block: the package ends where 7z ends.
      archive_write_set_bytes_per_block(writer.get(), 0) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
      archive_write_open(writer.get(), &package, nullptr, writeToStream,
                         nullptr) != ARCHIVE_OK) {
    file->error = std::string("cannot make a 7z archive: ") +
                  (writer ? archive_error_string(writer.get()) : "no memory");
    return false;
  }

  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(
      archive_entry_new(), archive_entry_free);
  // The entry holds only the file's name with ".tmp" added: app.exe is stored as app.exe.tmp. Its
  // folders are given in the manifest, not in the archive.
  archive_entry_copy_pathname_w(entry.get(), (file->name + L".tmp").c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  std::error_code ec;
  const fs::perms perms = fs::status(file->source, ec).permissions();
  const bool executable = (perms & fs::perms::owner_exec) != fs::perms::none;
  // Of the source's permissions only the owner's execute bit is carried over, as 0755 or 0644.
  archive_entry_set_perm(entry.get(), executable ? 0755 : 0644);
  archive_entry_set_size(entry.get(), file->size);
  int64_t seconds = 0;
  long nanoseconds = 0;
  unixTime(fs::last_write_time(file->source, ec), &seconds, &nanoseconds);
  archive_entry_set_mtime(entry.get(), static_cast<time_t>(seconds),
                          nanoseconds);
  if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
    file->error = std::string("cannot add ") + describe(*file) + ": " +
                  archive_error_string(writer.get());
    return false;
  }

  CMd5 md5;
  std::vector<char> block(kReadBlock);
  int64_t read = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last, shorter read sets the end-of-file state but still delivers data, so the byte count
    // decides and not the stream. A file of 2.5 MiB gives blocks of 1, 1 and 0.5 MiB.
    const std::streamsize n = in.gcount();
    if (n <= 0)
      break;
    md5.add(block.data(), static_cast<size_t>(n));
    read += n;
    // The header has already promised file->size bytes, so reading stops as soon as a growing file
    // delivers more.
    if (read > file->size || archive_write_data(writer.get(), block.data(),
                                                static_cast<size_t>(n)) != n) {
      break;
    }
  }
  // Also catches a file that shrank: 100 bytes recorded and 90 read is refused, since the header
  // would promise more than the entry holds.
  if (in.bad() || read != file->size) {
    file->error = describe(*file) +
                  " changed or could not be read while it "
                  "was packed";
    return false;
  }
  // Closing writes what the 7z format puts at the end, so a full disk may show only here.
  if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK ||
      archive_write_close(writer.get()) != ARCHIVE_OK) {
    file->error = std::string("cannot finish the package of ") +
                  describe(*file) + ": " + archive_error_string(writer.get());
    return false;
  }
  // The writer goes first because it writes into the stream. Closing the stream flushes its
  // buffer, so its state is tested only afterwards.
  writer.reset();
  package.out.close();
  if (!package.out) {
    file->error = "cannot write the package of " + describe(*file);
    return false;
  }
  // MD5 covers the unpacked file's contents, SHA-256 the package as downloaded. The latter is
  // complete only now that closing the archive has delivered its last bytes.
  file->md5 = md5.hexDigest();
  file->sha256 = package.sha256.finishHex();
  file->packageSize = static_cast<int64_t>(fs::file_size(target, ec));
  return !ec;
}

// Where a package lies in the tree: its folder is named by its SHA-256,
// the file as the product's file (code-page bytes), so that the address
// the installer builds from the item names exactly these bytes.
std::string packageRelative(const std::string& sha256,
                            const std::string& ansiName) {
  return std::string(kFilesFolder) + "/" + sha256 + "/" + ansiName;
}

fs::path packagePath(const fs::path& output,
                     const std::string& sha256,
                     const std::string& ansiName) {
  return output / kFilesFolder / sha256 /
         fs::path(platform::bytesAsName(ansiName));
}

std::string itemAddress(const std::string& base, const ProductFile& file) {
  return base + kFilesFolder + "/" + file.sha256 + "/";
}

// Collects the product's files, sorted by path, or says why it cannot.
bool collect(const fs::path& product,
             std::vector<ProductFile>* files,
             std::string* error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(product, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (it->is_directory(ec))
      continue;
    const fs::path relative = path.lexically_relative(product);
    ProductFile file;
    file.source = path;
    for (const fs::path& part : relative)
      file.folders.push_back(platform::utf8ToWide(part.u8string()));
    file.name = file.folders.back();
    file.folders.pop_back();
    if (!it->is_regular_file(ec)) {
      *error = describe(file) + " is not a regular file";
      return false;
    }
    file.size = static_cast<int64_t>(it->file_size(ec));
    for (size_t i = 0; i <= file.folders.size(); ++i) {
      const std::wstring& component =
          i == file.folders.size() ? file.name : file.folders[i];
      const std::string problem = nameProblem(component);
      if (!problem.empty()) {
        *error = "cannot package " + describe(file) + ": " + problem;
        return false;
      }
    }
    files->push_back(std::move(file));
  }
  if (ec) {
    *error = "cannot read the product folder: " + ec.message();
    return false;
  }
  std::sort(files->begin(), files->end(),
            [](const ProductFile& a, const ProductFile& b) {
              if (a.folders != b.folders)
                return a.folders < b.folders;
              return a.name < b.name;
            });
  // Names that differ only in letter case are one file for Windows; the
  // installer refuses a manifest that names one target twice.
  std::map<std::wstring, const ProductFile*> targets;
  for (const ProductFile& file : *files) {
    std::vector<std::wstring> parts = file.folders;
    parts.push_back(file.name);
    const auto first = targets.emplace(windowsPathKey(parts), &file);
    if (!first.second) {
      *error = "cannot package " + describe(file) + ": Windows takes it for " +
               describe(*first.first->second) + ", one file";
      return false;
    }
  }
  return true;
}

std::string tooLarge(const char* what, int64_t bytes, int64_t limit) {
  return std::string("the ") + what + " total " + std::to_string(bytes) +
         " bytes; the download manifest's 32-bit sizes allow at most " +
         std::to_string(limit) + " bytes (2 GiB - 1) in all";
}

fs::path manifestPath(const fs::path& folder) {
  return folder / fs::u8path(kManifestLocalName.str());
}
fs::path settingsPath(const fs::path& folder) {
  // The constant's first character is dropped before the join. With a leading slash, operator/
  // would discard `folder` and yield a path from the root.
  return folder / fs::u8path(kSettingsPath.str().substr(1));
}
fs::path signaturePath(const fs::path& document) {
  fs::path path = document;
  // += extends the file name itself, where / would start a new level below the document.
  path += fs::u8path(kSignatureSuffix.str());
  return path;
}

// Random hexadecimal digits for a temporary name: two publishes, or a
// publish and a file left by a killed one, never meet on one.
std::string randomSuffix() {
  std::random_device random;
  std::string text;
  const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    uint32_t value = random();
    for (int j = 0; j < 4; ++j, value >>= 4)
      text.push_back(digits[value & 15]);
  }
  return text;
}

// Binary mode matters here: a signature covers the exact bytes, and a newline conversion would
// change them.
bool readText(const fs::path& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  text->assign(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes `text` as the file `path` through a temporary name beside it,
// which then replaces `path` in one rename: a reader of the folder finds
// the earlier file or the whole new one, never a part.
bool writeAtomically(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path temporary = path;
  temporary += fs::u8path("." + randomSuffix() + ".part");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out.fail()) {
      fs::remove(temporary, ec);
      return false;
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

std::string settingsDocument(const Options& options) {
  Json::Value settings(Json::objectValue);
  settings[kSettingsThreadCountKey.str()] = options.threadCount;
  settings[kSettingsChunkedKey.str()] = options.chunked;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Json::writeString(builder, settings) + "\n";
}

std::string manifestDocument(const std::string& base,
                             const std::vector<ProductFile>& files) {
  tinyxml2::XMLDocument document;
  // The texts are in code page 936, the ANSI code page of the installer's
  // target systems, as the installer reads them byte for byte.
  document.InsertEndChild(
      document.NewDeclaration("xml version=\"1.0\" encoding=\"GBK\""));
  tinyxml2::XMLElement* root =
      document.NewElement(kManifestRootElement.str().c_str());
  document.InsertEndChild(root);
  for (const ProductFile& file : files) {
    tinyxml2::XMLElement* item =
        document.NewElement(kManifestItemElement.str().c_str());
    root->InsertEndChild(item);
    std::string folder;
    // Folders are joined with backslashes and end in one, as in bin\data\, and the text is empty
    // for a file at the top. checkPackages() splits it the same way.
    for (const std::wstring& part : file.folders)
      folder += ansi(part) + "\\";
    // The digest belongs to the unpacked file, while size and SHA-256 belong to the package. A
    // mix-up would still give a well-formed manifest.
    const std::pair<std::string, std::string> children[] = {
        {kManifestFolderElement.str(), folder},
        {kManifestFileElement.str(), ansi(file.name)},
        {kManifestDigestElement.str(), file.md5},
        {kManifestAddressElement.str(), itemAddress(base, file)},
        {kManifestSizeElement.str(), std::to_string(file.packageSize)},
        {kManifestSha256Element.str(), file.sha256},
    };
    for (const auto& child : children) {
      tinyxml2::XMLElement* element = document.NewElement(child.first.c_str());
      // tinyxml2 escapes markup characters byte by byte. That does not damage two-byte characters,
      // because their second byte starts at 0x40, above the codes of &, <, > and the quotes.
      element->SetText(child.second.c_str());
      item->InsertEndChild(element);
    }
  }
  tinyxml2::XMLPrinter printer;
  document.Print(&printer);
  // CStrSize() counts the terminating zero, which must not get into the file.
  return std::string(printer.CStr(),
                     static_cast<size_t>(printer.CStrSize() - 1));
}

// Compares whole path components: /product/out lies inside /product, but /product2 does not. Equal
// paths count as inside. weakly_canonical() also accepts a path whose last parts do not exist yet,
// as with a new output folder.
bool isInside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  const fs::path b = fs::weakly_canonical(outer, ec);
  auto mismatch = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return mismatch.first == b.end();
}

// Most days a signature may be valid: its expiry stays a four-digit year.
constexpr int kMostExpiryDays = 36500;
// Minisign does not cover this line with the signature, so nothing may depend on it.
constexpr char kUntrustedComment[] = "signature from korvel-packager";

std::string shown(const fs::path& path) {
  return path.u8string();
}

// The serial that the trusted comment of the signature file `path` names,
// or 0 when there is none. Not verified: this is the publisher's own tree,
// read only so that the next serial is not lower.
uint64_t publishedSerial(const fs::path& path) {
  std::string text;
  // No signature file, as on a first publish, gives 0, which no serial is lower than.
  if (!readText(path, &text))
    return 0;
  const std::string prefix = "trusted comment: ";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its newline, and a carriage return before the newline is dropped
    // below.
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.compare(0, prefix.size(), prefix) == 0) {
      const std::optional<TrustedComment> comment =
          readTrustedComment(line.substr(prefix.size()));
      // The first line with the prefix decides. If its comment cannot be parsed, the result is 0
      // and the serial is not held back.
      return comment ? comment->serial : 0;
    }
    start = end + 1;
  }
  return 0;
}

// The serial to sign `folder` with: `requested`, or the current Unix time
// for 0; refused when lower than the published manifest's.
bool chooseSerial(const fs::path& folder,
                  uint64_t requested,
                  uint64_t* serial,
                  std::string* error) {
  *serial =
      requested != 0 ? requested : static_cast<uint64_t>(std::time(nullptr));
  // Looking at the manifest's signature is enough, because signDocuments() gives both documents
  // the same serial.
  const uint64_t published =
      publishedSerial(signaturePath(manifestPath(folder)));
  // An equal serial passes: after 100, another 100 is accepted and 99 is refused. The check also
  // applies to the current time, so a clock running behind the last publish is noticed.
  if (*serial < published) {
    *error = "the serial " + std::to_string(*serial) +
             " is lower than the published manifest's " +
             std::to_string(published) +
             ": installers that saw that one refuse a lower serial";
    return false;
  }
  return true;
}

// Returns the message, or an empty text when the number of days is allowed, so callers can assign
// it straight to outcome.error.
std::string expiryProblem(int expiresDays) {
  if (expiresDays < 1 || expiresDays > kMostExpiryDays) {
    return "the signatures' expiry goes from 1 to " +
           std::to_string(kMostExpiryDays) + " days";
  }
  return std::string();
}

// The two signed documents at the top of a tree, as a publish or a new
// signing writes them; a signature is empty when the tree is unsigned.
struct Documents {
  std::string settings;
  std::string settingsSignature;
  std::string manifest;
  std::string manifestSignature;
};

// Signs both documents with `key`, the serial and the expiry of `outcome`.
void signTexts(Documents* documents,
               const SecretKey& key,
               const Outcome& outcome) {
  TrustedComment comment;
  comment.serial = outcome.serial;
  comment.expires = outcome.expires;
  comment.kind = kSettingsSignatureKind;
  documents->settingsSignature =
      signDocument(documents->settings, key, comment, kUntrustedComment);
  comment.kind = kManifestSignatureKind;
  documents->manifestSignature =
      signDocument(documents->manifest, key, comment, kUntrustedComment);
}

// Writes what `documents` holds into `folder`, each file through a
// temporary name, in the order a server may show them: the settings and
// their signature, the manifest's signature, the manifest last (the
// installer reads the manifest first, so the manifest going live is the
// publish). An empty document is not written; an empty signature of a
// written document removes the one there (an unsigned tree has none).
bool writeDocuments(const fs::path& folder,
                    const Documents& documents,
                    const std::function<void(const fs::path&)>& published,
                    std::string* error) {
  const struct {
    fs::path path;
    const std::string* text;
    const std::string* signedDocument;  // of a signature: its document
  } files[] = {
      {settingsPath(folder), &documents.settings, nullptr},
      {signaturePath(settingsPath(folder)), &documents.settingsSignature,
       &documents.settings},
      {signaturePath(manifestPath(folder)), &documents.manifestSignature,
       &documents.manifest},
      {manifestPath(folder), &documents.manifest, nullptr},
  };
  for (const auto& file : files) {
    if (file.text->empty()) {
      if (file.signedDocument != nullptr && !file.signedDocument->empty()) {
        std::error_code ignored;
        fs::remove(file.path, ignored);
      }
      continue;
    }
    if (!writeAtomically(file.path, *file.text)) {
      *error = "cannot write " + shown(file.path);
      return false;
    }
    if (published)
      published(file.path);
  }
  return true;
}

// The SHA-256 and size of a file's bytes; false when it cannot be read.
bool hashFile(const fs::path& path, std::string* sha256, int64_t* size) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  Sha256 sha;
  std::vector<char> block(kReadBlock);
  *size = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize n = in.gcount();
    if (n <= 0)
      break;
    sha.update(block.data(), static_cast<size_t>(n));
    *size += n;
  }
  if (in.bad())
    return false;
  *sha256 = sha.finishHex();
  return true;
}

// One item of a manifest as the tree's own tools read it: only what
// locates and checks its package.
struct TreeItem {
  std::string name;  // the target below the install folder, UTF-8
  bool namesFile = false;
  std::string fileName;  // the package's name: the target's last level,
                         // code-page bytes
  std::string url;
  bool hasSize = false;
  std::string sizeText;
  bool hasSha256 = false;
  std::string sha256;
};

// The items of the manifest `text`, in its order; false when it is not a
// download manifest.
bool readTreeItems(const std::string& text, std::vector<TreeItem>* items) {
  tinyxml2::XMLDocument document;
  if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS ||
      document.RootElement() == nullptr ||
      kManifestRootElement.str() != document.RootElement()->Name()) {
    return false;
  }
  auto childText = [](const tinyxml2::XMLElement* item, const std::string& name,
                      std::string* value) {
    const tinyxml2::XMLElement* child = item->FirstChildElement(name.c_str());
    if (child == nullptr)
      return false;
    *value = child->GetText() != nullptr ? child->GetText() : "";
    return true;
  };
  for (const tinyxml2::XMLElement* item =
           document.RootElement()->FirstChildElement(
               kManifestItemElement.str().c_str());
       item != nullptr;
       item = item->NextSiblingElement(kManifestItemElement.str().c_str())) {
    TreeItem entry;
    std::string folderText, fileText;
    childText(item, kManifestFolderElement.str(), &folderText);
    entry.namesFile = childText(item, kManifestFileElement.str(), &fileText) &&
                      !fileText.empty();
    childText(item, kManifestAddressElement.str(), &entry.url);
    entry.hasSize =
        childText(item, kManifestSizeElement.str(), &entry.sizeText);
    entry.hasSha256 =
        childText(item, kManifestSha256Element.str(), &entry.sha256);
    std::wstring wide =
        platform::ansiToWide(folderText.data(), folderText.size()) +
        platform::ansiToWide(fileText.data(), fileText.size());
    entry.fileName = ansi(std::wstring(fileNamePart(wide)));
    std::replace(wide.begin(), wide.end(), L'\\', L'/');
    entry.name = utf8(wide);
    items->push_back(std::move(entry));
  }
  return true;
}

// Checks every item of the manifest `text` against its package below
// `folder`: in its SHA-256's folder, of the manifest's size and SHA-256,
// and its address ending in that folder.
void checkPackages(const fs::path& folder,
                   const std::string& text,
                   std::vector<std::string>* problems) {
  const std::string manifestName = kManifestLocalName.str();
  std::vector<TreeItem> items;
  if (!readTreeItems(text, &items)) {
    problems->push_back(manifestName + ": not a download manifest");
    return;
  }
  int index = 0;
  for (const TreeItem& item : items) {
    ++index;
    if (!item.namesFile) {
      problems->push_back(manifestName + ": item " + std::to_string(index) +
                          " names no file");
      continue;
    }
    const std::string& name = item.name;
    int64_t expectedSize = -1;
    if (item.hasSize && !item.sizeText.empty() &&
        item.sizeText.find_first_not_of("0123456789") == std::string::npos &&
        item.sizeText.size() <= 10) {
      expectedSize = std::stoll(item.sizeText);
    }
    if (!item.hasSha256) {
      problems->push_back(name + ": the manifest gives no SHA-256");
      continue;
    }
    if (!isSha256Hex(item.sha256)) {
      problems->push_back(name +
                          ": the manifest's SHA-256 is not 64 lower-case "
                          "hexadecimal digits");
      continue;
    }
    // The folder is the address's last level: were it another, a later
    // publish could put other bytes where this item's address leads.
    const std::string folderOfAddress =
        std::string(kFilesFolder) + "/" + item.sha256 + "/";
    if (item.url.size() < folderOfAddress.size() ||
        item.url.compare(item.url.size() - folderOfAddress.size(),
                         folderOfAddress.size(), folderOfAddress) != 0) {
      problems->push_back(name + ": its address " + item.url +
                          " does not end in " + folderOfAddress);
    }
    const fs::path package = packagePath(folder, item.sha256, item.fileName);
    std::string actual;
    int64_t size = 0;
    if (!hashFile(package, &actual, &size)) {
      problems->push_back(name + ": package missing (" + shown(package) + ")");
      continue;
    }
    if (size != expectedSize) {
      problems->push_back(name + ": package of " + std::to_string(size) +
                          " bytes, the manifest says " +
                          (expectedSize < 0 ? std::string("no valid size")
                                            : std::to_string(expectedSize)));
    }
    if (actual != item.sha256) {
      problems->push_back(name + ": package SHA-256 " + actual +
                          ", the manifest says " + item.sha256);
    }
  }
}

// A manifest kept under manifests/: <serial>.xml, or <serial>.<n>.xml
// (n from 2) for a later publish of another manifest with a serial already
// kept. Ordered by publish: by serial, then n.
struct KeptManifest {
  uint64_t serial = 0;
  uint64_t repeat = 1;
  fs::path path;
  bool operator<(const KeptManifest& other) const {
    return serial != other.serial ? serial < other.serial
                                  : repeat < other.repeat;
  }
};

bool decimal(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 19 ||
      text.find_first_not_of("0123456789") != std::string::npos ||
      (text.size() > 1 && text[0] == '0')) {
    return false;
  }
  *value = std::stoull(text);
  return true;
}

// Reads a kept manifest's file name; false for any other name.
bool keptManifestName(const std::string& name, KeptManifest* kept) {
  const std::string suffix = ".xml";
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string stem = name.substr(0, name.size() - suffix.size());
  const size_t dot = stem.find('.');
  if (dot == std::string::npos)
    return decimal(stem, &kept->serial);
  return decimal(stem.substr(0, dot), &kept->serial) &&
         decimal(stem.substr(dot + 1), &kept->repeat) && kept->repeat >= 2;
}

// The manifests kept in `folder`, oldest first.
std::vector<KeptManifest> keptManifests(const fs::path& folder) {
  std::vector<KeptManifest> kept;
  std::error_code ec;
  for (fs::directory_iterator it(folder / kKeptManifestsFolder, ec), end;
       !ec && it != end; it.increment(ec)) {
    KeptManifest manifest;
    if (it->is_regular_file(ec) &&
        keptManifestName(it->path().filename().u8string(), &manifest)) {
      manifest.path = it->path();
      kept.push_back(manifest);
    }
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

// Keeps a copy of the manifest `text` of serial `serial` below `folder`,
// unless the same manifest is kept under that serial already.
bool keepManifest(const fs::path& folder,
                  uint64_t serial,
                  const std::string& text,
                  const std::function<void(const fs::path&)>& published,
                  std::string* error) {
  const fs::path kept = folder / kKeptManifestsFolder;
  for (uint64_t repeat = 1;; ++repeat) {
    const std::string name =
        std::to_string(serial) +
        (repeat == 1 ? std::string() : "." + std::to_string(repeat)) + ".xml";
    const fs::path path = kept / name;
    std::error_code ec;
    if (fs::exists(path, ec)) {
      std::string existing;
      if (readText(path, &existing) && existing == text)
        return true;
      continue;
    }
    if (!writeAtomically(path, text)) {
      *error = "cannot write " + shown(path);
      return false;
    }
    if (published)
      published(path);
    return true;
  }
}

// True when `path` holds exactly `size` bytes whose SHA-256 is `sha256`.
bool holdsPackage(const fs::path& path,
                  const std::string& sha256,
                  int64_t size) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) ||
      static_cast<int64_t>(fs::file_size(path, ec)) != size || ec) {
    return false;
  }
  std::string actual;
  int64_t read = 0;
  return hashFile(path, &actual, &read) && read == size && actual == sha256;
}

// Removes a folder and what it holds when it goes out of scope.
class FolderRemoval {
 public:
  explicit FolderRemoval(fs::path folder) : folder_(std::move(folder)) {}
  ~FolderRemoval() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  FolderRemoval(const FolderRemoval&) = delete;
  FolderRemoval& operator=(const FolderRemoval&) = delete;

 private:
  fs::path folder_;
};

}  // namespace

Outcome package(const Options& options) {
  Outcome outcome;
  std::error_code ec;
  if (!fs::is_directory(options.productFolder, ec)) {
    outcome.error = "the product folder does not exist";
    return outcome;
  }
  if (options.baseAddress.empty()) {
    outcome.error = "no base address";
    return outcome;
  }
  if (options.level < 0 || options.level > 9) {
    outcome.error = "the compression level goes from 0 to 9";
    return outcome;
  }
  if (isInside(options.outputFolder, options.productFolder)) {
    outcome.error = "the output folder lies inside the product folder";
    return outcome;
  }
  if (!options.signingKey && !options.writeUnsigned) {
    outcome.error =
        "no signing key: the installer takes only a signed manifest and "
        "settings";
    return outcome;
  }
  outcome.error = expiryProblem(options.expiresDays);
  if (!outcome.error.empty())
    return outcome;
  uint64_t serial = 0;
  if (options.signingKey && !chooseSerial(options.outputFolder, options.serial,
                                          &serial, &outcome.error)) {
    return outcome;
  }
  std::string base = options.baseAddress;
  if (base.back() != '/')
    base.push_back('/');

  std::vector<ProductFile> files;
  if (!collect(options.productFolder, &files, &outcome.error))
    return outcome;
  for (const ProductFile& file : files)
    outcome.productBytes += file.size;
  if (outcome.productBytes > options.totalLimit) {
    outcome.error =
        tooLarge("product's files", outcome.productBytes, options.totalLimit);
    return outcome;
  }

  // Packed into a folder of this publish's own inside the output folder,
  // on the same volume, so that each package then goes into place with one
  // rename; nothing there is at an address that a manifest names.
  fs::create_directories(options.outputFolder, ec);
  const fs::path packing =
      options.outputFolder / (kPackingFolderPrefix + randomSuffix());
  if (!fs::create_directory(packing, ec) || ec) {
    outcome.error = "cannot make a folder in the output folder " +
                    shown(options.outputFolder);
    return outcome;
  }
  const FolderRemoval packingRemoval(packing);
  auto packed = [&](size_t i) { return packing / (std::to_string(i) + ".7z"); };

  // Files are independent: several are packed at once.
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < files.size(); i = next++)
      packFile(&files[i], packed(i), options);
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < options.jobs; ++i)
    threads.emplace_back(worker);
  worker();
  for (std::thread& thread : threads)
    thread.join();

  for (const ProductFile& file : files) {
    if (!file.error.empty()) {
      outcome.error = file.error;
      break;
    }
    outcome.packageBytes += file.packageSize;
  }
  if (outcome.error.empty() && outcome.packageBytes > options.totalLimit) {
    outcome.error =
        tooLarge("packages", outcome.packageBytes, options.totalLimit);
  }
  if (!outcome.error.empty())
    return outcome;

  // Every package in place before any document names it. A package the
  // tree holds already (the same bytes, so the same folder and name) stays
  // as it is: an install may be reading it.
  for (size_t i = 0; i < files.size(); ++i) {
    const ProductFile& file = files[i];
    PublishedPackage published;
    published.file = describe(file);
    published.package = packageRelative(file.sha256, ansi(file.name));
    published.sha256 = file.sha256;
    const fs::path target =
        packagePath(options.outputFolder, file.sha256, ansi(file.name));
    if (!holdsPackage(target, file.sha256, file.packageSize)) {
      fs::create_directories(target.parent_path(), ec);
      fs::rename(packed(i), target, ec);
      if (ec) {
        outcome.error = "cannot put the package of " + describe(file) +
                        " in place: " + shown(target) + ": " + ec.message();
        return outcome;
      }
      published.added = true;
      if (options.published)
        options.published(target);
    }
    outcome.packages.push_back(std::move(published));
  }

  Documents documents;
  documents.settings = settingsDocument(options);
  documents.manifest = manifestDocument(base, files);
  if (options.signingKey) {
    outcome.serial = serial;
    outcome.expires = static_cast<int64_t>(std::time(nullptr)) +
                      static_cast<int64_t>(options.expiresDays) * 86400;
    signTexts(&documents, *options.signingKey, outcome);
  } else if (serial == 0) {
    // Unsigned: the serial only names the kept copy.
    serial = options.serial != 0 ? options.serial
                                 : static_cast<uint64_t>(std::time(nullptr));
  }
  // The copy first: once the manifest is live, prune must know it.
  if (!keepManifest(options.outputFolder, serial, documents.manifest,
                    options.published, &outcome.error) ||
      !writeDocuments(options.outputFolder, documents, options.published,
                      &outcome.error)) {
    return outcome;
  }
  outcome.files = static_cast<int>(files.size());
  outcome.ok = true;
  return outcome;
}

Outcome signPublished(const fs::path& folder,
                      const SecretKey& key,
                      uint64_t serial,
                      int expiresDays) {
  Outcome outcome;
  outcome.error = expiryProblem(expiresDays);
  if (!outcome.error.empty())
    return outcome;
  std::error_code ec;
  for (const fs::path& document :
       {manifestPath(folder), settingsPath(folder)}) {
    if (!fs::is_regular_file(document, ec)) {
      outcome.error = shown(document) + " does not exist";
      return outcome;
    }
  }
  uint64_t chosen = 0;
  if (!chooseSerial(folder, serial, &chosen, &outcome.error))
    return outcome;
  Documents documents;
  if (!readText(settingsPath(folder), &documents.settings) ||
      !readText(manifestPath(folder), &documents.manifest)) {
    outcome.error =
        "cannot read the manifest or the settings of " + shown(folder);
    return outcome;
  }
  outcome.serial = chosen;
  outcome.expires = static_cast<int64_t>(std::time(nullptr)) +
                    static_cast<int64_t>(expiresDays) * 86400;
  signTexts(&documents, key, outcome);
  // Only the signatures are written; the documents stay as they are.
  documents.settings.clear();
  documents.manifest.clear();
  outcome.ok = writeDocuments(folder, documents, nullptr, &outcome.error);
  return outcome;
}

// Gathers the problems instead of stopping at the first; an empty list means the tree passed.
// `now` is a parameter, so expiry can be checked for a chosen time.
std::vector<std::string> verifyPublished(const fs::path& folder,
                                         const std::vector<PublicKey>& keys,
                                         int64_t now) {
  std::vector<std::string> problems;
  const struct {
    fs::path document;
    std::string name;
    const char* kind;
  } documents[] = {
      {manifestPath(folder), kManifestLocalName.str(), kManifestSignatureKind},
      {settingsPath(folder), kSettingsPath.str().substr(1),
       kSettingsSignatureKind},
  };
  std::string manifest;
  for (const auto& document : documents) {
    std::string text, signature;
    if (!readText(document.document, &text)) {
      problems.push_back(document.name + ": missing");
      continue;
    }
    // Kept for the package check below, which takes place even when the manifest's signature
    // fails, so one run shows both sorts of problems.
    if (std::string(document.kind) == kManifestSignatureKind)
      manifest = text;
    // The result is ignored: without a signature file the text stays empty, and verifySignature()
    // judges that.
    readText(signaturePath(document.document), &signature);
    const SignatureCheck check =
        verifySignature(text, signature, keys, document.kind, now);
    std::string problem = document.name + kSignatureSuffix.str() + ": " +
                          failureText(check.failure);
    switch (check.failure) {
      case SignatureFailure::kNone:
        // This continues the loop over the documents, not the switch, so the text begun above is
        // dropped for a good signature.
        continue;
      case SignatureFailure::kUnknownKey:
        problem += " (key " + check.keyId + ")";
        break;
      case SignatureFailure::kWrongKind:
        problem += " (" + check.comment.kind + ")";
        break;
      case SignatureFailure::kExpired:
        problem += " (" + utcTimeText(check.comment.expires) + ")";
        break;
      default:
        break;
    }
    problems.push_back(problem);
  }
  // A manifest that could not be read has been reported already and lists no packages to check.
  if (!manifest.empty())
    checkPackages(folder, manifest, &problems);
  return problems;
}

PruneOutcome prunePublished(const fs::path& folder, int keep) {
  PruneOutcome outcome;
  if (keep < 1) {
    outcome.error = "--keep wants 1 or more manifests";
    return outcome;
  }
  // What the live manifest and the last `keep` kept ones name: package
  // folder and the package's name in it.
  std::set<std::pair<std::string, std::string>> named;
  auto name = [&](const fs::path& manifest) {
    std::string text;
    std::vector<TreeItem> items;
    if (!readText(manifest, &text) || !readTreeItems(text, &items)) {
      outcome.error = "cannot read the manifest " + shown(manifest) +
                      ": nothing is removed";
      return false;
    }
    for (const TreeItem& item : items) {
      if (item.hasSha256 && isSha256Hex(item.sha256))
        named.emplace(item.sha256, item.fileName);
    }
    return true;
  };
  if (!name(manifestPath(folder)))
    return outcome;
  std::vector<KeptManifest> kept = keptManifests(folder);
  const size_t first =
      kept.size() > static_cast<size_t>(keep) ? kept.size() - keep : 0;
  for (size_t i = first; i < kept.size(); ++i) {
    if (!name(kept[i].path))
      return outcome;
  }

  std::error_code ec;
  std::vector<fs::path> packageFolders;
  for (fs::directory_iterator it(folder / kFilesFolder, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec) &&
        isSha256Hex(it->path().filename().u8string())) {
      packageFolders.push_back(it->path());
    }
  }
  for (const fs::path& packageFolder : packageFolders) {
    const std::string sha256 = packageFolder.filename().u8string();
    std::vector<fs::path> unnamed;
    for (fs::directory_iterator it(packageFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string fileName =
          platform::nameAsBytes(it->path().filename().native());
      if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
          named.count({sha256, fileName}) == 0) {
        unnamed.push_back(it->path());
      }
    }
    for (const fs::path& package : unnamed) {
      std::error_code sizeError, removal;
      const uintmax_t size = fs::file_size(package, sizeError);
      if (fs::remove(package, removal)) {
        ++outcome.packagesRemoved;
        outcome.bytesRemoved += sizeError ? 0 : static_cast<int64_t>(size);
      }
    }
    std::error_code removal;
    if (fs::is_empty(packageFolder, removal) && !removal)
      fs::remove(packageFolder, removal);
  }
  for (size_t i = 0; i < first; ++i) {
    std::error_code removal;
    if (fs::remove(kept[i].path, removal))
      ++outcome.manifestsRemoved;
  }
  outcome.manifestsKept = static_cast<int>(kept.size() - first);
  outcome.ok = true;
  return outcome;
}

}  // namespace packager
}  // namespace korvel
