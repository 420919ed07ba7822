// korvel-packager: the publisher's packaging tool (see packager.h).
//
//   korvel-packager --product DIR --out DIR --base-url URL
//                   [--threads N] [--no-chunks] [--compression NAME]
//                   [--level 0-9] [--jobs N]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "packager/packager.h"
#include "platform/text_codec.h"

namespace {

const char kUsage[] =
    "usage: korvel-packager --product DIR --out DIR --base-url URL\n"
    "                       [--threads N] [--no-chunks] [--compression NAME]\n"
    "                       [--level 0-9] [--jobs N]\n"
    "\n"
    "Writes one 7z package per file of DIR, the download manifest and the\n"
    "download settings into the output folder, which the download server\n"
    "serves at URL.\n"
    "  --threads N         files the installer downloads at once (default 4;\n"
    "                      -1: no limit)\n"
    "  --no-chunks         no parallel byte ranges for files over 16 MiB\n"
    "  --compression NAME  lzma2 (default), lzma, ppmd, bzip2, deflate, copy\n"
    "  --level 0-9         compression level (default 5)\n"
    "  --jobs N            files packed at once (default: the processors)\n";

bool integer(const char* text, int* value) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < -1000000 || n > 1000000)
    return false;
  *value = static_cast<int>(n);
  return true;
}

std::filesystem::path pathArgument(const char* text) {
  return std::filesystem::u8path(text);
}

}  // namespace

int main(int argc, char** argv) {
  korvel::packager::Options options;
  options.jobs = static_cast<int>(std::thread::hardware_concurrency());
  if (options.jobs < 1)
    options.jobs = 1;
  bool haveProduct = false, haveOut = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool used = true;
    if (arg == "--product" && value) {
      options.productFolder = pathArgument(value);
      haveProduct = true;
    } else if (arg == "--out" && value) {
      options.outputFolder = pathArgument(value);
      haveOut = true;
    } else if (arg == "--base-url" && value) {
      options.baseAddress = value;
    } else if (arg == "--threads" && value) {
      used = integer(value, &options.threadCount);
    } else if (arg == "--compression" && value) {
      options.compression = value;
    } else if (arg == "--level" && value) {
      used = integer(value, &options.level);
    } else if (arg == "--jobs" && value) {
      used = integer(value, &options.jobs) && options.jobs >= 1;
    } else if (arg == "--no-chunks") {
      options.chunked = false;
      continue;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      used = false;
    }
    if (!used) {
      std::fprintf(stderr, "korvel-packager: bad argument %s\n\n%s",
                   arg.c_str(), kUsage);
      return 2;
    }
    ++i;
  }
  if (!haveProduct || !haveOut || options.baseAddress.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  const korvel::packager::Outcome outcome = korvel::packager::package(options);
  if (!outcome.ok) {
    std::fprintf(stderr, "korvel-packager: %s\n", outcome.error.c_str());
    return 1;
  }
  std::printf(
      "korvel-packager: %d files, %lld bytes, in %lld bytes of "
      "packages\n",
      outcome.files, static_cast<long long>(outcome.productBytes),
      static_cast<long long>(outcome.packageBytes));
  return 0;
}
