// Output for another program that reads it as it comes: a file, or a pipe
// that program made and reads (on Windows a named pipe, "\\.\pipe\<name>";
// on POSIX a FIFO). No open and no write holds its caller longer than the
// time it is given, so a reader that stops reading, or is gone, never
// stops the writer: it learns so from the result and can stop writing.
//
// On Windows the file or pipe is opened for overlapped writes, each one at
// the end of the file; a write still pending when its time is up is
// cancelled. A pipe with no free instance is waited for up to a second. On
// POSIX the descriptor is non-blocking: opening a FIFO that nobody reads
// fails at once, a write that finds the pipe full waits for room with
// poll(), and the SIGPIPE of a reader that is gone is held back on the
// writing thread, so the write fails instead of the process ending.
//
// A file is made anew (an old one is emptied); writes go to its end.

#ifndef PLATFORM_BOUNDED_OUTPUT_H_
#define PLATFORM_BOUNDED_OUTPUT_H_

#include <memory>
#include <string>
#include <string_view>

namespace korvel {
namespace platform {

class BoundedOutput {
 public:
  BoundedOutput();
  ~BoundedOutput();
  BoundedOutput(BoundedOutput&&) noexcept;
  BoundedOutput& operator=(BoundedOutput&&) noexcept;
  BoundedOutput(const BoundedOutput&) = delete;
  BoundedOutput& operator=(const BoundedOutput&) = delete;

  // Opens `path` (ANSI) for writing: a pipe that exists (a FIFO, or a path
  // in the Windows pipe namespace), else the file, made anew. False when it
  // cannot be opened, and why goes to `reason` (may be null): for a pipe
  // that nobody reads on POSIX, "no process reads the pipe".
  bool open(const std::string& path, std::string* reason);

  bool isOpen() const;

  enum class Written {
    kAll,         // every byte is out
    kReaderGone,  // the pipe has no reader any more
    kTimedOut,    // the time was up with bytes still to write
    kFailed,      // any other failure, or nothing open
  };

  // Writes `data` whole, waiting at most `timeoutMs` milliseconds in all.
  // A pipe takes a write of up to 4,096 bytes in one piece.
  Written write(std::string_view data, int timeoutMs);

 private:
  // The file handle and the write's event on Windows, the descriptor on
  // POSIX.
  struct Channel;
  std::unique_ptr<Channel> channel_;
};

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_BOUNDED_OUTPUT_H_
