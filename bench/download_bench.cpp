// Downloads a package into memory through CDownloadPool and reports the wall
// time, for bench/download_bench.py to set beside reference tools.
//
//   korvel_download_bench LIST MAX_THREADS CHUNKED(0|1) [--verify]
//
// LIST has one file per line: url, size and MD5 separated by tabs. With
// --verify the MD5 of every downloaded file is computed (after the timing)
// and compared with the list's. Each file that did not arrive whole is
// named on a line of its own,
//   FAILED relative-path size
// and the last line printed is
//   RESULT files=N ok=K failed=F bytes=B wall_ms=T verified=V
// (the pool's own log lines, on standard output too, come before them).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "download/download_pool.h"
#include "download/http_client.h"
#include "download/md5.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LIST MAX_THREADS CHUNKED(0|1) [--verify]\n",
                 argv[0]);
    return 2;
  }
  const bool verify = argc > 4 && std::strcmp(argv[4], "--verify") == 0;
  std::ifstream list(argv[1]);
  std::vector<korvel::DownloadEntry> entries;
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    korvel::DownloadEntry entry;
    if (std::getline(fields, entry.url, '\t') && (fields >> entry.size) &&
        (fields >> entry.md5)) {
      entry.relativePath = entry.url.substr(entry.url.find_last_of('/') + 1);
      entries.push_back(entry);
    }
  }
  if (entries.empty()) {
    std::fprintf(stderr, "no files in %s\n", argv[1]);
    return 2;
  }
  if (!korvel::CHttpClient::globalInit())
    return 1;

  korvel::CDownloadPool pool;
  pool.setMaxThreads(std::atoi(argv[2]));
  pool.setChunked(std::atoi(argv[3]) != 0);
  std::vector<korvel::DownloadResult> results;
  const auto start = std::chrono::steady_clock::now();
  pool.run(entries, results);
  const long long wallMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start)
          .count();

  size_t ok = 0;
  size_t verified = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (!results[i].ok) {
      std::printf("FAILED %s %lld\n", entries[i].relativePath.c_str(),
                  static_cast<long long>(entries[i].size));
      continue;
    }
    ++ok;
    if (verify) {
      korvel::CMd5 md5;
      md5.add(results[i].data.data(), results[i].data.size());
      if (md5.hexDigest() == entries[i].md5)
        ++verified;
      else
        std::fprintf(stderr, "MD5 mismatch: %s\n", entries[i].url.c_str());
    }
  }
  std::printf(
      "RESULT files=%zu ok=%zu failed=%zu bytes=%lld wall_ms=%lld "
      "verified=%zu\n",
      entries.size(), ok, entries.size() - ok,
      static_cast<long long>(pool.downloadedBytes()), wallMs, verified);
  return ok == entries.size() && (!verify || verified == ok) ? 0 : 1;
}
