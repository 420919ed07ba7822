#include "packager/packager.h"

#include <archive.h>
#include <archive_entry.h>
#include <json/json.h>
#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "common/text.h"
#include "download/manifest.h"
#include "download/md5.h"
#include "download/safe_path.h"
#include "platform/native_path.h"
#include "platform/text_codec.h"

namespace korvel {
namespace packager {

namespace {

namespace fs = std::filesystem;

constexpr size_t kReadBlock = 1 << 20;
constexpr char kFilesFolder[] = "files";

struct ProductFile {
  fs::path source;
  std::vector<std::wstring> folders;  // below the product folder
  std::wstring name;
  int64_t size = 0;
  // Filled by packing.
  std::string md5;
  int64_t packageSize = 0;
  std::string error;
};

std::string utf8(const std::wstring& wide) {
  return platform::wideToUtf8(wide);
}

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
  const std::string asAnsi = ansi(component);
  if (platform::ansiToWide(asAnsi.data(), asAnsi.size()) != component)
    return "it cannot be written in the installer's code page";
  std::vector<std::wstring> parts;
  if (!splitRelativePath(component, &parts) || parts.size() != 1 ||
      parts[0] != component) {
    return "the installer would not place it where it is";
  }
  return std::string();
}

// One level of the package tree, named by the installer's code-page bytes:
// the bytes an address percent-encodes, so that a static server, which
// decodes the address and opens the file of that name, finds the package.
fs::path packageLevel(const std::wstring& name) {
  return fs::path(platform::bytesAsName(ansi(name)));
}

// Seconds and nanoseconds since 1970 of a file time. C++17 has no
// conversion between the file clock and the system clock; the difference
// of their present times is exact to well below a microsecond.
void unixTime(fs::file_time_type time, int64_t* seconds, long* nanos) {
  namespace chrono = std::chrono;
  const auto sinceEpoch = chrono::duration_cast<chrono::nanoseconds>(
      time - fs::file_time_type::clock::now() +
      chrono::system_clock::now().time_since_epoch());
  const auto whole = chrono::floor<chrono::seconds>(sinceEpoch);
  *seconds = whole.count();
  *nanos = static_cast<long>((sinceEpoch - whole).count());
}

la_ssize_t writeToStream(archive*, void* data, const void* buffer, size_t n) {
  auto* out = static_cast<std::ofstream*>(data);
  out->write(static_cast<const char*>(buffer), static_cast<std::streamsize>(n));
  return out->good() ? static_cast<la_ssize_t>(n) : -1;
}

struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Packs one file into `target`, computing the digest of what it reads.
bool packFile(ProductFile* file,
              const fs::path& target,
              const Options& options) {
  // Entry names are Unicode in 7z; on POSIX libarchive converts them
  // through the C library.
  platform::ScopedUtf8Names utf8Names;
  std::ifstream in(file->source, std::ios::binary);
  if (!in) {
    file->error = "cannot read " + describe(*file);
    return false;
  }
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) {
    file->error = "cannot write the package of " + describe(*file);
    return false;
  }
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_new());
  const std::string level = std::to_string(options.level);
  if (!writer || archive_write_set_format_7zip(writer.get()) != ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression",
                                      options.compression.c_str()) !=
          ARCHIVE_OK ||
      archive_write_set_format_option(writer.get(), "7zip", "compression-level",
                                      level.c_str()) != ARCHIVE_OK ||
      // No padding of the last block: the package ends where 7z ends.
      archive_write_set_bytes_per_block(writer.get(), 0) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
      archive_write_open(writer.get(), &out, nullptr, writeToStream, nullptr) !=
          ARCHIVE_OK) {
    file->error = std::string("cannot make a 7z archive: ") +
                  (writer ? archive_error_string(writer.get()) : "no memory");
    return false;
  }

  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(
      archive_entry_new(), archive_entry_free);
  archive_entry_copy_pathname_w(entry.get(), (file->name + L".tmp").c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  std::error_code ec;
  const fs::perms perms = fs::status(file->source, ec).permissions();
  const bool executable = (perms & fs::perms::owner_exec) != fs::perms::none;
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
    const std::streamsize n = in.gcount();
    if (n <= 0)
      break;
    md5.add(block.data(), static_cast<size_t>(n));
    read += n;
    if (read > file->size || archive_write_data(writer.get(), block.data(),
                                                static_cast<size_t>(n)) != n) {
      break;
    }
  }
  if (in.bad() || read != file->size) {
    file->error = describe(*file) +
                  " changed or could not be read while it "
                  "was packed";
    return false;
  }
  if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK ||
      archive_write_close(writer.get()) != ARCHIVE_OK) {
    file->error = std::string("cannot finish the package of ") +
                  describe(*file) + ": " + archive_error_string(writer.get());
    return false;
  }
  writer.reset();
  out.close();
  if (!out) {
    file->error = "cannot write the package of " + describe(*file);
    return false;
  }
  file->md5 = md5.hexDigest();
  file->packageSize = static_cast<int64_t>(fs::file_size(target, ec));
  return !ec;
}

fs::path packagePath(const fs::path& output, const ProductFile& file) {
  fs::path path = output / kFilesFolder;
  for (const std::wstring& folder : file.folders)
    path /= packageLevel(folder);
  return path / packageLevel(file.name);
}

std::string itemAddress(const std::string& base, const ProductFile& file) {
  std::string address = base + kFilesFolder + "/";
  for (const std::wstring& folder : file.folders)
    address += percentEncoded(ansi(folder)) + "/";
  return address;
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
  return true;
}

std::string tooLarge(const char* what, int64_t bytes, int64_t limit) {
  return std::string("the ") + what + " total " + std::to_string(bytes) +
         " bytes; the download manifest's 32-bit sizes allow at most " +
         std::to_string(limit) + " bytes (2 GiB - 1) in all";
}

void removeEarlierOutput(const fs::path& output) {
  std::error_code ignored;
  fs::remove_all(output / kFilesFolder, ignored);
  fs::remove(output / fs::u8path(kManifestLocalName.str()), ignored);
  fs::remove(output / fs::u8path(kSettingsPath.str().substr(1)), ignored);
}

bool writeText(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return !out.fail();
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
    for (const std::wstring& part : file.folders)
      folder += ansi(part) + "\\";
    const std::pair<std::string, std::string> children[] = {
        {kManifestFolderElement.str(), folder},
        {kManifestFileElement.str(), ansi(file.name)},
        {kManifestDigestElement.str(), file.md5},
        {kManifestAddressElement.str(), itemAddress(base, file)},
        {kManifestSizeElement.str(), std::to_string(file.packageSize)},
    };
    for (const auto& child : children) {
      tinyxml2::XMLElement* element = document.NewElement(child.first.c_str());
      element->SetText(child.second.c_str());
      item->InsertEndChild(element);
    }
  }
  tinyxml2::XMLPrinter printer;
  document.Print(&printer);
  return std::string(printer.CStr(),
                     static_cast<size_t>(printer.CStrSize() - 1));
}

bool isInside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  const fs::path b = fs::weakly_canonical(outer, ec);
  auto mismatch = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return mismatch.first == b.end();
}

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

  removeEarlierOutput(options.outputFolder);
  for (const ProductFile& file : files)
    fs::create_directories(
        packagePath(options.outputFolder, file).parent_path(), ec);

  // Files are independent: several are packed at once.
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < files.size(); i = next++)
      packFile(&files[i], packagePath(options.outputFolder, files[i]), options);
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
  if (!outcome.error.empty()) {
    removeEarlierOutput(options.outputFolder);
    return outcome;
  }

  if (!writeText(
          options.outputFolder / fs::u8path(kSettingsPath.str().substr(1)),
          settingsDocument(options)) ||
      !writeText(options.outputFolder / fs::u8path(kManifestLocalName.str()),
                 manifestDocument(base, files))) {
    removeEarlierOutput(options.outputFolder);
    outcome.error = "cannot write the manifest or the settings";
    return outcome;
  }
  outcome.files = static_cast<int>(files.size());
  outcome.ok = true;
  return outcome;
}

}  // namespace packager
}  // namespace korvel
