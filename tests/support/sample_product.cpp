/*
 * Turns a product folder into a signed download tree with the packager, uploads what the packager
 * reports as newly published to the local server, and later reads back what the installed product
 * recorded about its starts. publishSampleProduct only fills in the staged folder and hands over
 * to publishProduct. There the packager's callback gathers file names in publish order, and the
 * upload loop replays that order, so packages are up before the manifest that names them. The
 * record reader shares no state with the publishing half.
 */
#include "support/sample_product.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/text.h"
#include "download/signing.h"
#include "packager/packager.h"
#include "platform/file_system.h"
#include "platform/module.h"
#include "platform/native_path.h"

namespace korvel {
namespace test_support {

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as packed, without newline translation. A file that cannot be opened
// reads as an empty string, the same as an empty one.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The regular files below `root`, relative, in UTF-8 with '/' between
// levels.
std::vector<std::string> filesBelow(const fs::path& root) {
  std::vector<std::string> files;
  std::error_code error;
  // The error_code forms end the walk instead of throwing: a missing `root` gives an empty list,
  // and a failure midway keeps what was found so far.
  for (fs::recursive_directory_iterator it(root, error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_regular_file())
      files.push_back(fs::relative(it->path(), root).generic_u8string());
  }
  // Directory iteration has no specified order, so sorting is what makes the list comparable
  // between runs.
  std::sort(files.begin(), files.end());
  return files;
}

// `path` with each of its '/'-separated parts percent-encoded.
std::string encodedPath(const std::string& path) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // Splitting first keeps the separators out of the encoding: "files/ab/a b.dll" becomes
    // "files/ab/a%20b.dll". For the last part `slash` is npos, and substr cuts the oversized count
    // at the end of the string.
    out += percentEncoded(path.substr(start, slash - start));
    if (slash == std::string::npos)
      return out;
    out += '/';
    start = slash + 1;
  }
}

}  // namespace

std::string sampleProductFolder() {
  return nativePath(KORVEL_SAMPLE_PRODUCT_DIR);
}

std::vector<std::string> sampleProductFiles() {
  std::vector<std::string> files =
      filesBelow(fs::u8path(sampleProductFolder()));
  // A sample that was started in its own folder leaves its record there, which is no file of the
  // product. Only a record at the top level matches, since the whole relative path is compared.
  files.erase(std::remove(files.begin(), files.end(), kSampleProductRecord),
              files.end());
  return files;
}

bool publishSampleProduct(const ServerSpace& space,
                          std::string* error,
                          PublishedProduct* published) {
  ProductToPublish product;
  product.folder = sampleProductFolder();
  return publishProduct(space, product, error, published);
}

// `error` must not be null, as a failure writes through it; `published` may be, and is left
// untouched on failure.
bool publishProduct(const ServerSpace& space,
                    const ProductToPublish& product,
                    std::string* error,
                    PublishedProduct* published) {
  const ServerSpace& packages =
      product.packageSpace != nullptr ? *product.packageSpace : space;
  const bool isStatic = !product.staticFolder.empty();
  const bool isKept = !product.treeFolder.empty();
  std::error_code ignored;
  // A static folder wins over a kept tree when both are set. The temporary tree carries the
  // space's name, so publishes into differently named spaces do not share one.
  const fs::path out =
      isStatic ? fs::u8path(product.staticFolder)
      : isKept ? fs::u8path(product.treeFolder)
               : fs::temp_directory_path() / ("korvel_sample_" + space.name());
  // This empties a static folder too, unless `treeFolder` is also set; packages of an earlier
  // publish are then gone from it.
  if (!isKept)
    fs::remove_all(out, ignored);
  packager::Options options;
  options.productFolder = fs::u8path(product.folder);
  options.outputFolder = out;
  options.baseAddress =
      isStatic ? product.staticAddress : packages.fileUrl("download/");
  options.threadCount = product.threadCount;
  options.serial = product.serial;
  if (!product.compression.empty())
    options.compression = product.compression;
  // What the publish put in place, in its order: the packages it added,
  // then the documents, the manifest last.
  std::vector<std::string> order;
  // The callback holds `order` and `out` by reference, so it is only valid while this call runs.
  options.published = [&](const fs::path& path) {
    // The packager names the tree in the installer's code page.
    order.push_back(platform::nameAsBytes(
        fs::relative(path, out).generic_string<fs::path::value_type>()));
  };
  // Signed with the local profile's test key, which the installer trusts.
  std::string keyError;
  options.signingKey = readSecretKey(
      readAll(fs::u8path(nativePath(KORVEL_TEST_SIGNING_KEY))), "", &keyError);
  // Without a key the packager is not run at all; the default Outcome then leads to the "test key"
  // message below.
  const packager::Outcome outcome =
      options.signingKey ? packager::package(options) : packager::Outcome();
  bool ok = outcome.ok;
  if (!ok) {
    *error = "packing failed: " +
             (options.signingKey ? outcome.error : "test key: " + keyError);
  }
  for (const std::string& file : ok ? order : std::vector<std::string>()) {
    // The upload goes to the address that names those bytes, as the
    // manifest's do.
    const std::string address = encodedPath(file);
    const bool isPackage = file.compare(0, 6, "files/") == 0;
    if (isPackage && isStatic)
      continue;  // served where the packager wrote it
    // `address` is encoded for the URL, while the file on disk is found by the unencoded name,
    // turned back from bytes into a native path.
    if (!(isPackage ? packages : space)
             .put("download/" + address,
                  readAll(out / fs::path(platform::bytesAsName(file))))) {
      *error = "upload of " + file + " failed";
      // The first failed upload ends the loop; files uploaded before it stay on the server.
      ok = false;
      break;
    }
  }
  if (ok && published != nullptr) {
    published->packages.clear();
    for (const packager::PublishedPackage& package : outcome.packages) {
      published->packages[package.file] =
          "download/" + encodedPath(package.package);
    }
  }
  if (!isStatic && !isKept)
    fs::remove_all(out, ignored);
  return ok;
}

std::vector<SampleProductStart> readSampleProductStarts(
    const std::string& path) {
  std::vector<SampleProductStart> starts;
  std::string text;
  platform::readFile(path, &text);
  std::istringstream in(text);
  std::string line;
  // Starts out true so that an empty or missing record file skips the pop_back below, which needs
  // an element to remove.
  bool complete = true;
  while (std::getline(in, line)) {
    if (line == "start") {
      starts.emplace_back();
      complete = false;
    } else if (line == "end") {
      complete = true;
    } else if (!starts.empty() && line.compare(0, 4, "arg=") == 0) {
      // Lines ahead of the first "start" are skipped, because back() needs an element. "arg=/S"
      // gives "/S", and a bare "arg=" gives an empty argument.
      starts.back().arguments.push_back(line.substr(4));
    } else if (!starts.empty() && line.compare(0, 4, "cwd=") == 0) {
      starts.back().workingFolder = line.substr(4);
    }
  }
  // A start whose record is still being written is not counted yet.
  if (!complete)
    starts.pop_back();
  return starts;
}

}  // namespace test_support
}  // namespace korvel
