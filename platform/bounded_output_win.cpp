#include "platform/bounded_output.h"

#include <windows.h>

#include <chrono>

#include "platform/ascii_text.h"
#include "platform/scoped_handle_win.h"
#include "platform/text_codec.h"

namespace korvel {
namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long an open waits for a free instance of a busy pipe.
constexpr DWORD kBusyPipeWaitMs = 1000;

DWORD millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now())
                        .count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Paths in the pipe namespace name a pipe that the reader made; they are
// opened, never created.
bool isPipePath(const std::string& path) {
  return startsWithIgnoringAsciiCase(path, "\\\\.\\pipe\\") ||
         startsWithIgnoringAsciiCase(path, "\\\\?\\pipe\\");
}

bool readerGone(DWORD error) {
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
         error == ERROR_PIPE_NOT_CONNECTED;
}

HANDLE openForWriting(const std::wstring& path, bool pipe) {
  return CreateFileW(path.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     pipe ? OPEN_EXISTING : CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
}

}  // namespace

struct BoundedOutput::Channel {
  ScopedHandle file;
  // Signalled when an overlapped write completes.
  ScopedHandle written;
};

BoundedOutput::BoundedOutput() = default;
BoundedOutput::~BoundedOutput() = default;
BoundedOutput::BoundedOutput(BoundedOutput&&) noexcept = default;
BoundedOutput& BoundedOutput::operator=(BoundedOutput&&) noexcept = default;

bool BoundedOutput::open(const std::string& path, std::string* reason) {
  channel_.reset();
  const std::wstring wide = ansiToWide(path.data(), path.size());
  const bool pipe = isPipePath(path);
  HANDLE file = openForWriting(wide, pipe);
  if (file == INVALID_HANDLE_VALUE && pipe &&
      GetLastError() == ERROR_PIPE_BUSY &&
      WaitNamedPipeW(wide.c_str(), kBusyPipeWaitMs)) {
    file = openForWriting(wide, pipe);
  }
  if (file == INVALID_HANDLE_VALUE) {
    if (reason != nullptr)
      *reason = "system error " + std::to_string(GetLastError());
    return false;
  }
  auto channel = std::make_unique<Channel>();
  channel->file.reset(file);
  channel->written.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!channel->written) {
    if (reason != nullptr)
      *reason = "system error " + std::to_string(GetLastError());
    return false;
  }
  channel_ = std::move(channel);
  return true;
}

bool BoundedOutput::isOpen() const {
  return channel_ && channel_->file.isOpen();
}

BoundedOutput::Written BoundedOutput::write(std::string_view data,
                                            int timeoutMs) {
  if (!isOpen())
    return Written::kFailed;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeoutMs);
  HANDLE file = channel_->file.get();
  while (!data.empty()) {
    OVERLAPPED overlapped = {};
    // At the end of the file, whatever else writes to it; a pipe has no
    // offsets.
    overlapped.Offset = 0xFFFFFFFF;
    overlapped.OffsetHigh = 0xFFFFFFFF;
    overlapped.hEvent = channel_->written.get();
    ResetEvent(overlapped.hEvent);
    const DWORD size = static_cast<DWORD>(data.size());
    DWORD done = 0;
    if (!WriteFile(file, data.data(), size, nullptr, &overlapped)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING)
        return readerGone(error) ? Written::kReaderGone : Written::kFailed;
      if (WaitForSingleObject(overlapped.hEvent, millisecondsUntil(deadline)) !=
          WAIT_OBJECT_0) {
        // The reader takes nothing: the write is called off, and waited
        // for, so that the buffer is not used after this returns.
        CancelIoEx(file, &overlapped);
        if (!GetOverlappedResult(file, &overlapped, &done, TRUE))
          return Written::kTimedOut;
        data.remove_prefix(done);
        if (data.empty())
          break;
        return Written::kTimedOut;
      }
    }
    if (!GetOverlappedResult(file, &overlapped, &done, FALSE)) {
      const DWORD error = GetLastError();
      return readerGone(error) ? Written::kReaderGone : Written::kFailed;
    }
    data.remove_prefix(done);
    if (done == 0 && millisecondsUntil(deadline) == 0)
      return Written::kTimedOut;
  }
  return Written::kAll;
}

}  // namespace platform
}  // namespace korvel
