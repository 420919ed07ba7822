// Runs the whole download and deployment pipeline once, as the installer's
// worker does, for bench/pipeline_bench.py to set beside the reference
// tools: manifest fetch, settings, download, unpacking, digest checks and
// renames into the install folder.
//
//   korvel_pipeline_bench SERVER_BASE INSTALL_DIR
//
// SERVER_BASE takes the place of "{server}" in the local profile's
// addresses (the manifest is at SERVER_BASE/download/korvel_manifest.xml).
// The manager's own log lines go to standard output, among them the three
// timing lines; the last line printed is
//   RESULT status=S total=T deployed=D progress=P wall_ms=W

#include <chrono>
#include <cstdio>

#include "download/download_manager.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SERVER_BASE INSTALL_DIR\n", argv[0]);
    return 2;
  }
  korvel::platform::setEnvironmentVariable("KORVEL_SERVER", argv[1]);
  if (!korvel::CHttpClient::globalInit())
    return 1;

  const auto start = std::chrono::steady_clock::now();
  korvel::CDownloadManager manager;
  manager.setInstallDir(argv[2]);
  int status = 0;
  manager.run([&status](int code, const char*) { status = code; });
  const long long wallMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start)
          .count();
  std::printf(
      "RESULT status=%d total=%d deployed=%d progress=%d wall_ms=%lld\n",
      status, manager.totalBytes(), manager.deployedBytes(),
      manager.progressBytes(), wallMs);
  return status == korvel::CDownloadManager::kFinished &&
                 manager.deployedBytes() == manager.totalBytes()
             ? 0
             : 1;
}
