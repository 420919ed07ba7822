/*
 * Answers questions about the gateway, neighbours and adapters from the text of the kernel's /proc
 * and /sys files. The parsers in the posix namespace work on text alone; the functions after them
 * read the files and pass the contents on. A neighbour is first sought in the ARP table as it
 * stands, and only when that fails is a datagram sent and the table polled. The node lookup scans
 * the adapters and falls back to random bytes. Nothing is cached between calls, so each one sees
 * the present state of the machine.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/network_posix.h"
#include "platform/posix_support.h"

namespace korvel {
namespace platform {

namespace posix {

namespace {

constexpr unsigned long kRouteUp = 0x1;       // RTF_UP
constexpr unsigned long kRouteGateway = 0x2;  // RTF_GATEWAY
constexpr unsigned long kArpComplete = 0x2;   // ATF_COM

// Accepts the text only when strtoul consumes all of it: "0003" gives 3, "12G" is refused, though
// `*value` is written even then. Empty text needs its own check, because strtoul would stop at
// once on the terminator and look like a successful 0.
bool parseHex(const std::string& text, unsigned long* value) {
  if (text.empty())
    return false;
  char* end = nullptr;
  *value = std::strtoul(text.c_str(), &end, 16);
  return end != nullptr && *end == '\0';
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    out.push_back(line);
  return out;
}

// Extraction with >> skips any run of blanks or tabs, so columns padded with spaces and columns
// parted by tabs split alike.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string field;
  while (in >> field)
    out.push_back(field);
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

uint32_t parseDefaultGateway(const std::string& routeTable) {
  std::vector<std::string> rows = lines(routeTable);
  for (size_t i = 1; i < rows.size(); ++i) {  // the first line names columns
    std::vector<std::string> f = fields(rows[i]);
    // The mask, at index 7, is the last column used; a shorter row is skipped before anything is
    // indexed.
    if (f.size() < 8)
      continue;
    unsigned long destination = 0, gateway = 0, flags = 0, mask = 0;
    if (!parseHex(f[1], &destination) || !parseHex(f[2], &gateway) ||
        !parseHex(f[3], &flags) || !parseHex(f[7], &mask)) {
      continue;
    }
    // Both flag bits must be set: flags 0003 pass, while 0001, a route that is up but has no
    // gateway, does not.
    if (destination != 0 || mask != 0 || gateway == 0 ||
        (flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) {
      continue;
    }
    // The kernel prints the address as the number its bytes, in network
    // order, make in this machine's order: the value inet_addr gives.
    return static_cast<uint32_t>(gateway);
  }
  return 0;
}

bool parseArpEntry(const std::string& arpTable,
                   uint32_t ipv4,
                   unsigned char* buffer,
                   size_t capacity,
                   size_t* length) {
  std::vector<std::string> rows = lines(arpTable);
  for (size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> f = fields(rows[i]);
    if (f.size() < 4)
      continue;
    struct in_addr address;
    unsigned long flags = 0;
    // The comparison with "0x" also proves that the flags field has two characters, which
    // substr(2) needs. Flags "0x2" mark a finished entry; "0x0" is one still without an answer and
    // is passed over.
    if (inet_pton(AF_INET, f[0].c_str(), &address) != 1 ||
        address.s_addr != ipv4 || f[2].compare(0, 2, "0x") != 0 ||
        !parseHex(f[2].substr(2), &flags) || !(flags & kArpComplete)) {
      continue;
    }
    // The first complete row for the address decides: if its hardware address is malformed or
    // longer than `capacity`, the search ends there.
    size_t n = parseHardwareAddress(f[3], buffer, capacity);
    if (n == 0)
      return false;
    *length = n;
    return true;
  }
  return false;
}

size_t parseHardwareAddress(const std::string& text,
                            unsigned char* buffer,
                            size_t capacity) {
  size_t count = 0;
  size_t i = 0;
  // Each round takes two digits, then a colon if text remains. "aa:bb" gives 2; "a", "aa:" and
  // "aabb" give 0. The buffer may already hold some bytes when 0 is returned, so callers must go
  // by the count.
  while (i < text.size()) {
    if (i + 1 >= text.size() || count >= capacity)
      return 0;
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0)
      return 0;
    buffer[count++] = static_cast<unsigned char>(hi * 16 + lo);
    i += 2;
    if (i < text.size()) {
      if (text[i] != ':' || i + 1 == text.size())
        return 0;
      ++i;
    }
  }
  return count;
}

}  // namespace posix

namespace {

constexpr char kRouteFile[] = "/proc/net/route";
constexpr char kArpFile[] = "/proc/net/arp";
constexpr char kNetClass[] = "/sys/class/net";
constexpr int kArpWaitMs = 1000;
constexpr int kArpPollMs = 25;
constexpr int kLoopbackType = 772;  // ARPHRD_LOOPBACK

bool lookUpArp(uint32_t ipv4, unsigned char* buffer, uint32_t* length) {
  std::string table;
  if (!posix::readFile(kArpFile, &table))
    return false;
  // Parsing goes into a local array so that the caller's buffer and `*length` stay untouched on
  // failure, for example when a six-byte address meets a `*length` of 4.
  unsigned char address[32];
  size_t n = 0;
  if (!posix::parseArpEntry(table, ipv4, address, sizeof(address), &n) ||
      n > *length) {
    return false;
  }
  std::memcpy(buffer, address, n);
  *length = static_cast<uint32_t>(n);
  return true;
}

// Makes the kernel resolve `ipv4` by sending it one datagram (to the
// discard port); the neighbour's answer then shows in the ARP table.
void promptArp(uint32_t ipv4) {
  const posix::ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return;
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = ipv4;
  const char byte = 0;
  // The result is not checked, since only an entry appearing in the ARP table counts; the caller's
  // polling finds out.
  sendto(fd.get(), &byte, 1, MSG_DONTWAIT,
         reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
}

std::string readTrimmed(const std::string& path) {
  std::string text;
  if (!posix::readFile(path, &text))
    return std::string();
  // The line end has to go: parseHardwareAddress would take it for a wrong separator and refuse
  // the whole address.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

uint32_t defaultGatewayAddress() {
  std::string table;
  if (!posix::readFile(kRouteFile, &table))
    return 0;
  return posix::parseDefaultGateway(table);
}

bool resolveHardwareAddress(uint32_t ipv4,
                            unsigned char* buffer,
                            uint32_t* length) {
  if (buffer == nullptr || length == nullptr || *length == 0 || ipv4 == 0)
    return false;
  if (lookUpArp(ipv4, buffer, length))
    return true;
  promptArp(ipv4);
  // 1000 / 25 makes 40 looks, each after a sleep. A silent neighbour therefore costs the caller
  // about a second, and so does a buffer too small for the answer, because lookUpArp reports both
  // as false.
  for (int waited = 0; waited < kArpWaitMs; waited += kArpPollMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kArpPollMs));
    if (lookUpArp(ipv4, buffer, length))
      return true;
  }
  return false;
}

bool sequentialUuidNode(unsigned char node[6]) {
  // The adapter with the lowest index that has a six-byte, non-zero
  // hardware address and is not the loopback.
  long bestIndex = LONG_MAX;
  unsigned char best[6] = {0};
  if (const posix::ScopedDir dir{opendir(kNetClass)}) {
    while (struct dirent* entry = readdir(dir.get())) {
      if (entry->d_name[0] == '.')
        continue;
      const std::string base = posix::joinPath(kNetClass, entry->d_name);
      // An unreadable type file reads as empty text, which atoi turns into 0, so such an adapter
      // is not taken for the loopback.
      if (std::atoi(readTrimmed(base + "/type").c_str()) == kLoopbackType)
        continue;
      unsigned char address[6];
      if (posix::parseHardwareAddress(readTrimmed(base + "/address"), address,
                                      sizeof(address)) != 6) {
        continue;
      }
      bool zero = true;
      for (unsigned char b : address)
        zero = zero && b == 0;
      const long index = std::atol(readTrimmed(base + "/ifindex").c_str());
      // Choosing by index rather than by position keeps the result independent of the order in
      // which readdir lists the adapters.
      if (!zero && index < bestIndex) {
        bestIndex = index;
        std::memcpy(best, address, sizeof(best));
      }
    }
  }
  if (bestIndex != LONG_MAX) {
    std::memcpy(node, best, sizeof(best));
    return true;
  }
  std::random_device random;
  for (int i = 0; i < 6; ++i)
    node[i] = static_cast<unsigned char>(random());
  // The lowest bit of the first byte is the multicast bit. A network card's own address has it
  // clear, so the random node cannot equal one.
  node[0] |= 0x01;
  return false;
}

}  // namespace platform
}  // namespace korvel
