#include "platform/pipe_reader.h"

#include <windows.h>

#include <chrono>

#include "platform/scoped_handle_win.h"
#include "platform/text_codec.h"

namespace korvel {
namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kDefaultBufferBytes = 65536;

DWORD millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now())
                        .count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

}  // namespace

struct PipeReader::End {
  ScopedHandle pipe;
  ScopedHandle event;  // signalled when the pending operation completes
  OVERLAPPED pending = {};
  bool connecting = false;  // the wait for the writer is pending
  bool reading = false;     // a read is pending into `buffer`
  char buffer[4096];
};

std::string pipePath(const std::string&, const std::string& name) {
  return "\\\\.\\pipe\\" + name;
}

PipeReader::PipeReader() = default;

PipeReader::~PipeReader() {
  close();
}

bool PipeReader::create(const std::string& path, size_t bufferBytes) {
  close();
  auto end = std::make_unique<End>();
  const std::wstring wide = ansiToWide(path.data(), path.size());
  const DWORD buffer =
      bufferBytes > 0 ? static_cast<DWORD>(bufferBytes) : kDefaultBufferBytes;
  end->pipe.reset(CreateNamedPipeW(wide.c_str(),
                                   PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                                       FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE |
                                       PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   1, buffer, buffer, 0, nullptr));
  end->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!end->pipe || !end->event)
    return false;
  end->pending.hEvent = end->event.get();
  // Waits for the writer in the background; a writer that came first is
  // connected already.
  if (ConnectNamedPipe(end->pipe.get(), &end->pending)) {
    end->connecting = false;
  } else {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING)
      end->connecting = true;
    else if (error != ERROR_PIPE_CONNECTED)
      return false;
  }
  end_ = std::move(end);
  return true;
}

PipeReader::Read PipeReader::read(std::string* data, int timeoutMs) {
  if (!end_)
    return Read::kFailed;
  End& end = *end_;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeoutMs);
  DWORD done = 0;
  if (end.connecting) {
    if (WaitForSingleObject(end.event.get(), millisecondsUntil(deadline)) !=
        WAIT_OBJECT_0)
      return Read::kTimedOut;
    end.connecting = false;
    if (!GetOverlappedResult(end.pipe.get(), &end.pending, &done, FALSE) &&
        GetLastError() != ERROR_PIPE_CONNECTED)
      return Read::kFailed;
  }
  if (!end.reading) {
    ResetEvent(end.event.get());
    if (ReadFile(end.pipe.get(), end.buffer, sizeof(end.buffer), nullptr,
                 &end.pending)) {
      end.reading = true;  // done at once; the result is collected below
    } else {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE)
        return Read::kEnded;
      if (error != ERROR_IO_PENDING)
        return Read::kFailed;
      end.reading = true;
    }
  }
  // A read that is still pending when the time is up stays pending for the
  // next call, into the same buffer.
  if (WaitForSingleObject(end.event.get(), millisecondsUntil(deadline)) !=
      WAIT_OBJECT_0)
    return Read::kTimedOut;
  end.reading = false;
  if (!GetOverlappedResult(end.pipe.get(), &end.pending, &done, FALSE)) {
    return GetLastError() == ERROR_BROKEN_PIPE ? Read::kEnded : Read::kFailed;
  }
  data->append(end.buffer, done);
  return Read::kData;
}

void PipeReader::close() {
  if (!end_)
    return;
  if (end_->connecting || end_->reading) {
    // Nothing may write into the buffer once it is gone.
    CancelIoEx(end_->pipe.get(), &end_->pending);
    DWORD done = 0;
    GetOverlappedResult(end_->pipe.get(), &end_->pending, &done, TRUE);
  }
  end_.reset();
}

}  // namespace platform
}  // namespace korvel
