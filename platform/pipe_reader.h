// The reading end of a pipe that this program makes under a name for
// another one to write into: what software that starts the installer with
// "-progress <pipe>" makes (the whole-run tests do so). On Windows a named
// pipe in the pipe namespace ("\\.\pipe\<name>") with one instance, inbound
// only, for local writers; on POSIX a FIFO (mode 0600) at a path, removed
// again by its reader.
//
// Every read waits at most the time it is given.

#ifndef PLATFORM_PIPE_READER_H_
#define PLATFORM_PIPE_READER_H_

#include <cstddef>
#include <memory>
#include <string>

namespace korvel {
namespace platform {

// The path of a pipe named `name` (ASCII letters, digits, '-' and '_'):
// on Windows in the pipe namespace, on POSIX a file of that name in
// `folder` (ANSI, a folder of the caller's).
std::string pipePath(const std::string& folder, const std::string& name);

class PipeReader {
 public:
  PipeReader();
  // Closes the reading end (a writer then finds the reader gone) and, on
  // POSIX, removes the FIFO.
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Makes the pipe at `path` (from pipePath) and opens its reading end,
  // which waits for a writer without blocking anyone. `bufferBytes` asks
  // the system for a pipe buffer of that size (0: the system's own); the
  // system may round it. False when the pipe cannot be made.
  bool create(const std::string& path, size_t bufferBytes = 0);

  enum class Read {
    kData,      // bytes were appended
    kTimedOut,  // nothing came in the time given
    kEnded,     // the writer closed its end
    kFailed,    // any other failure, or no pipe
  };

  // Appends what arrives to `*data`, waiting at most `timeoutMs`
  // milliseconds for the first byte (and for a writer, while none has come
  // yet).
  Read read(std::string* data, int timeoutMs);

  // Closes the reading end now, as the destructor does.
  void close();

 private:
  struct End;
  std::unique_ptr<End> end_;
};

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_PIPE_READER_H_
