#include "platform/window_link.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/posix_support.h"

namespace korvel {
namespace platform {

namespace {

// One request per connection. Request: u32 magic, u32 kind, u64 wParam,
// u64 tag, u32 size, bytes. Reply: u32 magic, u32 status (0 = handled),
// i64 result, u32 size, bytes. Little-endian.
constexpr uint32_t kMagic = 0x4B574C31;  // "KWL1"
constexpr uint32_t kAskClass = 1;
constexpr uint32_t kCopyData = 2;
constexpr uint32_t kForeground = 3;
constexpr uint32_t kMaxPayload = 64u << 20;
constexpr int kClassQueryTimeoutMs = 1000;
constexpr int kRequestReadTimeoutMs = 5000;

std::atomic<unsigned> endpointCounter{0};

// The file name prefix of the sockets of windows of one class.
std::string classPrefix(const std::string& className) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : asciiLower(className)) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "win-%016llx-",
                static_cast<unsigned long long>(h));
  return buffer;
}

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint64_t getLe(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Waits until `fd` is ready for `events`; `deadlineMs` < 0 waits for ever.
bool waitFor(int fd, short events, int timeoutMs) {
  struct pollfd p = {fd, events, 0};
  for (;;) {
    int rc = poll(&p, 1, timeoutMs);
    if (rc > 0)
      return true;
    if (rc == 0)
      return false;
    if (errno != EINTR)
      return false;
  }
}

bool sendAll(int fd, const std::string& data, int timeoutMs) {
  size_t done = 0;
  while (done < data.size()) {
    if (!waitFor(fd, POLLOUT, timeoutMs))
      return false;
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool receiveAll(int fd, void* buffer, size_t size, int timeoutMs) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    if (!waitFor(fd, POLLIN, timeoutMs))
      return false;
    ssize_t n = recv(fd, out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      return false;
    }
    if (n == 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool fillAddress(const std::string& path, struct sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path))
    return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when the peer of a connected socket runs as this user.
bool peerIsSameUser(int fd) {
  struct ucred cred;
  socklen_t length = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
    return false;
  return cred.uid == geteuid();
}

enum class Connect { kOk, kRefused, kFailed };

Connect connectTo(const std::string& path, posix::ScopedFd* connected) {
  struct sockaddr_un address;
  if (!fillAddress(path, &address))
    return Connect::kFailed;
  posix::ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return Connect::kFailed;
  int rc;
  do {
    rc = connect(fd.get(), reinterpret_cast<struct sockaddr*>(&address),
                 sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const bool refused = errno == ECONNREFUSED || errno == ENOENT;
    return refused ? Connect::kRefused : Connect::kFailed;
  }
  if (!peerIsSameUser(fd.get()))
    return Connect::kFailed;
  *connected = std::move(fd);
  return Connect::kOk;
}

// Sends one request to the window at `path` and reads its reply.
bool request(const std::string& path,
             uint32_t kind,
             uint64_t wParam,
             uint64_t tag,
             const void* data,
             size_t size,
             int timeoutMs,
             int64_t* result,
             std::string* replyBytes,
             bool* refused) {
  if (refused)
    *refused = false;
  if (size > kMaxPayload)
    return false;
  posix::ScopedFd fd;
  Connect c = connectTo(path, &fd);
  if (c != Connect::kOk) {
    if (refused)
      *refused = c == Connect::kRefused;
    return false;
  }
  std::string message;
  putU32(message, kMagic);
  putU32(message, kind);
  putU64(message, wParam);
  putU64(message, tag);
  putU32(message, static_cast<uint32_t>(size));
  if (size > 0)
    message.append(static_cast<const char*>(data), size);
  bool ok = sendAll(fd.get(), message, timeoutMs);
  unsigned char header[20];
  ok = ok && receiveAll(fd.get(), header, sizeof(header), timeoutMs) &&
       getLe(header, 4) == kMagic && getLe(header + 4, 4) == 0;
  if (ok) {
    const uint64_t length = getLe(header + 16, 4);
    std::string bytes(length, '\0');
    ok = length <= kMaxPayload &&
         (length == 0 || receiveAll(fd.get(), &bytes[0], length, timeoutMs));
    if (ok) {
      if (result)
        *result = static_cast<int64_t>(getLe(header + 8, 8));
      if (replyBytes)
        replyBytes->swap(bytes);
    }
  }
  return ok;
}

// The process id in a socket name "win-<hash>-<pid>-<n>.sock", or 0.
pid_t ownerOf(const std::string& name, size_t prefixLength) {
  unsigned long pid = std::strtoul(name.c_str() + prefixLength, nullptr, 10);
  return static_cast<pid_t>(pid);
}

}  // namespace

WindowRef findWindowByClass(const std::string& className) {
  WindowRef ref;
  const std::string dir = posix::runtimeDirectory();
  if (dir.empty())
    return ref;
  const std::string prefix = classPrefix(className);
  std::vector<std::string> candidates;
  {
    const posix::ScopedDir listing(opendir(dir.c_str()));
    if (!listing)
      return ref;
    while (struct dirent* entry = readdir(listing.get())) {
      std::string name = entry->d_name;
      if (startsWith(name, prefix))
        candidates.push_back(name);
    }
  }
  for (const std::string& name : candidates) {
    const std::string path = posix::joinPath(dir, name);
    std::string owned;
    bool refused = false;
    if (request(path, kAskClass, 0, 0, nullptr, 0, kClassQueryTimeoutMs,
                nullptr, &owned, &refused)) {
      if (equalsIgnoringAsciiCase(owned, className)) {
        ref.address = path;
        return ref;
      }
      continue;
    }
    // A socket left behind by a process that ended without closing it.
    pid_t owner = ownerOf(name, prefix.size());
    if (refused && owner > 0 && kill(owner, 0) != 0 && errno == ESRCH)
      unlink(path.c_str());
  }
  return ref;
}

bool sendCopyData(const WindowRef& window,
                  uintptr_t wParam,
                  uintptr_t tag,
                  const void* data,
                  size_t size,
                  unsigned timeoutMs,
                  intptr_t* reply) {
  if (window.address.empty() || (data == nullptr && size != 0))
    return false;
  int64_t result = 0;
  const int timeout = timeoutMs == 0 ? -1 : static_cast<int>(timeoutMs);
  if (!request(window.address, kCopyData, wParam, tag, data, size, timeout,
               &result, nullptr, nullptr)) {
    return false;
  }
  if (reply)
    *reply = static_cast<intptr_t>(result);
  return true;
}

bool bringToForeground(const WindowRef& window) {
  if (window.address.empty())
    return false;
  return request(window.address, kForeground, 0, 0, nullptr, 0,
                 kRequestReadTimeoutMs, nullptr, nullptr, nullptr);
}

struct WindowEndpoint::State {
  std::string className;
  CopyDataHandler onCopyData;
  ForegroundHandler onForeground;
  std::string path;
  posix::ScopedFd listenFd;
  posix::ScopedFd wakeRead;
  posix::ScopedFd wakeWrite;
  std::thread thread;

  ~State() {
    if (!path.empty())
      unlink(path.c_str());
  }

  void serve(int fd) {
    if (!peerIsSameUser(fd))
      return;
    unsigned char header[28];
    if (!receiveAll(fd, header, sizeof(header), kRequestReadTimeoutMs) ||
        getLe(header, 4) != kMagic) {
      return;
    }
    const uint32_t kind = static_cast<uint32_t>(getLe(header + 4, 4));
    const uint64_t length = getLe(header + 24, 4);
    if (length > kMaxPayload)
      return;
    CopyData data;
    data.wParam = static_cast<uintptr_t>(getLe(header + 8, 8));
    data.tag = static_cast<uintptr_t>(getLe(header + 16, 8));
    data.bytes.assign(length, '\0');
    if (length > 0 &&
        !receiveAll(fd, &data.bytes[0], length, kRequestReadTimeoutMs)) {
      return;
    }
    int64_t result = 0;
    std::string bytes;
    try {
      if (kind == kAskClass) {
        bytes = className;
      } else if (kind == kCopyData) {
        if (onCopyData)
          result = onCopyData(data);
      } else if (kind == kForeground) {
        if (onForeground)
          onForeground();
      } else {
        return;
      }
    } catch (...) {
      result = 0;
    }
    std::string reply;
    putU32(reply, kMagic);
    putU32(reply, 0);
    putU64(reply, static_cast<uint64_t>(result));
    putU32(reply, static_cast<uint32_t>(bytes.size()));
    reply += bytes;
    sendAll(fd, reply, kRequestReadTimeoutMs);
  }

  void run() {
    for (;;) {
      struct pollfd fds[2] = {{listenFd.get(), POLLIN, 0},
                              {wakeRead.get(), POLLIN, 0}};
      int rc = poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      if (fds[1].revents != 0)
        return;
      if (fds[0].revents & POLLIN) {
        const posix::ScopedFd fd(
            accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (fd)
          serve(fd.get());
      }
    }
  }
};

WindowEndpoint::WindowEndpoint() = default;

WindowEndpoint::~WindowEndpoint() {
  close();
}

bool WindowEndpoint::open(const std::string& className,
                          CopyDataHandler onCopyData,
                          ForegroundHandler onForeground) {
  close();
  const std::string dir = posix::runtimeDirectory();
  if (dir.empty())
    return false;
  std::unique_ptr<State> state(new State);
  state->className = className;
  state->onCopyData = std::move(onCopyData);
  state->onForeground = std::move(onForeground);
  const std::string path = posix::joinPath(
      dir, classPrefix(className) + std::to_string(getpid()) + "-" +
               std::to_string(endpointCounter++) + ".sock");
  struct sockaddr_un address;
  if (!fillAddress(path, &address))
    return false;
  state->listenFd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listenFd)
    return false;
  unlink(path.c_str());  // a name of this process that outlived a fork
  if (bind(state->listenFd.get(), reinterpret_cast<struct sockaddr*>(&address),
           sizeof(address)) != 0) {
    return false;
  }
  state->path = path;
  int wake[2];
  if (listen(state->listenFd.get(), 16) != 0 || pipe2(wake, O_CLOEXEC) != 0)
    return false;
  state->wakeRead.reset(wake[0]);
  state->wakeWrite.reset(wake[1]);
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  state_ = std::move(state);
  return true;
}

void WindowEndpoint::close() {
  if (!state_)
    return;
  // The socket goes first, so nobody finds a window that no longer answers.
  unlink(state_->path.c_str());
  state_->path.clear();
  char byte = 1;
  while (write(state_->wakeWrite.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  if (state_->thread.joinable())
    state_->thread.join();
  state_.reset();
}

bool WindowEndpoint::isOpen() const {
  return state_ != nullptr;
}

}  // namespace platform
}  // namespace korvel
