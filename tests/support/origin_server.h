// A maker server of its own for one test: one more origin of the maker's
// files, a download server or a mirror that the test stops while the
// installer runs, after which its port refuses connections, as when a
// server goes down. (The run's shared server, the maker_server fixture,
// cannot stop for one test.)
//
// It is started as the fixture starts the shared one, with
// `python3 tools/maker_server start --state-dir DIR` on a free port. A test
// under Wine starts the build machine's interpreter too: Wine runs a Unix
// program it is asked to start, but gives no process handle for it, so the
// helper does not wait for the command; it waits for the server's URL file
// and its answer instead, and for its port to refuse after a stop. The
// state folders lie in the build tree, a path both sides read.

#ifndef TESTS_SUPPORT_ORIGIN_SERVER_H_
#define TESTS_SUPPORT_ORIGIN_SERVER_H_

#include <memory>
#include <string>

#include "support/maker_server.h"

namespace korvel {
namespace test_support {

class OriginServer {
 public:
  // Starts the server and waits (at most 30 s) until it answers.
  OriginServer();
  // Stops it when it still runs, and forgets its state folder.
  ~OriginServer();
  OriginServer(const OriginServer&) = delete;
  OriginServer& operator=(const OriginServer&) = delete;

  // Whether it started; base() and space() are only of use then.
  bool available() const { return space_ != nullptr; }
  // Its base URL, "http://127.0.0.1:PORT".
  const std::string& base() const { return base_; }
  // A namespace of the test on it, with the helpers of the shared server's.
  const ServerSpace& space() const { return *space_; }

  // Ends the server; true once its port refuses connections (at most 15 s).
  // Its transfers in flight break off.
  bool stop();

 private:
  // Runs `python3 tools/maker_server <command> --state-dir <state>` with
  // the state folder as its temporary folder; on POSIX waits for it to end,
  // under Wine only starts it.
  bool runScript(const std::string& command);
  // Whether the server answers its ping now.
  bool answers() const;

  std::string state_;  // a path of the build machine (POSIX)
  std::string base_;
  std::unique_ptr<ServerSpace> space_;
  bool running_ = false;
};

}  // namespace test_support
}  // namespace korvel

#endif  // TESTS_SUPPORT_ORIGIN_SERVER_H_
