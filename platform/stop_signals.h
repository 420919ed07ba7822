// Requests from outside the program to stop it: on POSIX the signals
// SIGINT (a terminal's Ctrl+C) and SIGTERM; on Windows a console's Ctrl+C,
// Ctrl+Break and the closing of its console window (a process without a
// console gets none of these).
//
// The system's handler does no work of its own: on POSIX it writes one
// byte into a pipe (all a signal handler may safely do), on Windows it sets
// an event. A thread of this object waits for either and calls the
// handler given to start(), once, on that thread, so the handler may take
// locks and wake other threads as any code does.
//
// Who owns what: the object owns its watching thread, which start() makes
// and stop() (or the destructor) joins. The pipe (POSIX) or event (Windows)
// is the process's, made once and kept until the process ends, since a
// signal may still be delivered while a watch ends. One watch at a time in
// a process.

#ifndef PLATFORM_STOP_SIGNALS_H_
#define PLATFORM_STOP_SIGNALS_H_

#include <functional>
#include <memory>

namespace korvel {
namespace platform {

class StopSignals {
 public:
  using Handler = std::function<void()>;

  StopSignals();
  // stop().
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Takes the process's stop requests from now on: the first one calls
  // `handler` on the watching thread; later ones are let pass without a
  // call (the stop is under way). False, changing nothing, when a watch
  // runs already or the system's handler or the thread cannot be had.
  bool start(Handler handler);

  // Ends the watch: the system's previous handling of the requests comes
  // back, and the watching thread is joined. A request that came before
  // still has its call. Does nothing when no watch runs.
  void stop();

  bool watching() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_STOP_SIGNALS_H_
