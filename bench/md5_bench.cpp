// Prints the MD5 of each file named, as the install's check of unpacked files
// computes it (fileMd5), for bench/md5_bench.py to set beside md5sum.
//
//   korvel_md5_bench FILE...
//
// One line per file in md5sum's format, "<32 hex digits>  <path>". A file
// that cannot be read is named on standard error and makes the exit code 1.

#include <cstdio>
#include <string>

#include "download/md5.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string digest = korvel::fileMd5(argv[i]);
    if (digest.empty()) {
      std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s  %s\n", digest.c_str(), argv[i]);
  }
  return status;
}
