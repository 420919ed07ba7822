#include "download/package_sources.h"

#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/transfer_outcome.h"

namespace korvel {

namespace {

constexpr auto kFolderSourceName = KORVEL_SCRAMBLE("source folder");
constexpr auto kDamageReason = KORVEL_SCRAMBLE(
    "it served a package whose SHA-256 is not the published one");

}  // namespace

PackageSources::Verdict PackageSources::judge(const TransferOutcome& outcome,
                                              bool delivered) {
  switch (outcome.kind) {
    case TransferOutcome::Kind::kCompleted:
      return delivered ? Verdict::kServed : Verdict::kWrongBytes;
    case TransferOutcome::Kind::kErrorAnswer:
      // A 404 or another final status is about this file on this server;
      // a timeout, too many requests or a fault of the server, asked again
      // in vain, is about the server.
      return outcome.isFinal() ? Verdict::kLacksFile : Verdict::kFailed;
    case TransferOutcome::Kind::kTransportFailure:
      // Bytes that could not be stored: no memory for them, which no other
      // server changes.
      return outcome.transportCode == CURLE_WRITE_ERROR ? Verdict::kLocal
                                                        : Verdict::kFailed;
    case TransferOutcome::Kind::kNotStarted:
    case TransferOutcome::Kind::kNoDestination:
    case TransferOutcome::Kind::kTooLarge:
      break;
  }
  return Verdict::kLocal;
}

std::string PackageSources::serverOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos)
    return url;
  size_t end = url.find_first_of("/?#", scheme + 3);
  if (end == std::string::npos)
    end = url.size();
  return asciiLower(url.substr(0, end));
}

const char* PackageSources::folderSourceName() {
  static const std::string name = kFolderSourceName.str();
  return name.c_str();
}

void PackageSources::startRun() {
  std::lock_guard<std::mutex> guard(lock_);
  aside_.clear();
}

bool PackageSources::next(const DownloadEntry& entry,
                          Cursor* cursor,
                          std::string* url) const {
  const size_t count = 1 + entry.mirrorUrls.size();
  std::lock_guard<std::mutex> guard(lock_);
  while (cursor->next < count) {
    const std::string& address =
        cursor->next == 0 ? entry.url : entry.mirrorUrls[cursor->next - 1];
    ++cursor->next;
    if (asideWhy(serverOf(address)) == nullptr) {
      *url = address;
      return true;
    }
  }
  return false;
}

bool PackageSources::hasOtherServer(const DownloadEntry& entry,
                                    const std::string& server) const {
  for (const std::string& address : addressesOf(entry)) {
    const std::string other = serverOf(address);
    if (other != server && asideWhy(other) == nullptr)
      return true;
  }
  return false;
}

PackageSources::Aside PackageSources::setAside(const DownloadEntry& entry,
                                               const std::string& server,
                                               const std::string& why) {
  std::lock_guard<std::mutex> guard(lock_);
  if (asideWhy(server) != nullptr)
    return Aside::kAlready;
  if (!hasOtherServer(entry, server))
    return Aside::kKept;
  aside_.emplace_back(server, why);
  return Aside::kNow;
}

std::vector<std::string> PackageSources::setAsideForDamage(
    const DownloadEntry& entry,
    const std::vector<std::string>& servedBy) {
  const std::string why = kDamageReason.str();
  std::vector<std::string> now;
  for (const std::string& server : servedBy) {
    if (setAside(entry, server, why) == Aside::kNow)
      now.push_back(server);
  }
  return now;
}

bool PackageSources::keepAsking(const std::string& server) const {
  std::lock_guard<std::mutex> guard(lock_);
  return asideWhy(server) == nullptr;
}

std::string PackageSources::whyAside(const std::string& server) const {
  std::lock_guard<std::mutex> guard(lock_);
  const std::string* why = asideWhy(server);
  return why != nullptr ? *why : std::string();
}

const std::string* PackageSources::asideWhy(const std::string& server) const {
  for (const auto& aside : aside_) {
    if (aside.first == server)
      return &aside.second;
  }
  return nullptr;
}

std::vector<std::string> addressesOf(const DownloadEntry& entry) {
  std::vector<std::string> addresses{entry.url};
  addresses.insert(addresses.end(), entry.mirrorUrls.begin(),
                   entry.mirrorUrls.end());
  return addresses;
}

}  // namespace korvel
