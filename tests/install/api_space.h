// The maker's API endpoints of the local maker server (routes/api.py) for
// one test: a namespace of the server whose base the program is given (so
// its dictionary, product-info and report requests land there), the
// requests the server kept, and answers the test puts in place of the
// server's own.

#ifndef TESTS_INSTALL_API_SPACE_H_
#define TESTS_INSTALL_API_SPACE_H_

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "platform_test_support.h"
#include "support/maker_server.h"

namespace korvel {
namespace test {

class ApiSpace {
 public:
  // Points the program's "{server}" at the namespace of `space` while it
  // lives.
  explicit ApiSpace(const test_support::ServerSpace& space)
      : space_(space), server_(settings::kServerOverrideVariable, base()) {}
  ~ApiSpace() {
    test_support::plainRequest(space_.base() + "/_test/api/" + space_.name(),
                               "DELETE", nullptr, nullptr, nullptr);
  }

  // What "{server}" stands for: the namespace's base.
  std::string base() const { return space_.base() + "/files/" + space_.name(); }

  // The requests the server kept, in arrival order: kind ("dictionary",
  // "productinfo", "report"), environment, headers ([name, value] pairs in
  // arrival order), body, signature ("ok" or why not), version, app.
  std::vector<Json::Value> requests() const {
    std::string body;
    long status = 0;
    std::vector<Json::Value> list;
    if (!test_support::plainGet(space_.base() + "/_test/api/" + space_.name(),
                                &body, &status) ||
        status != 200) {
      return list;
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (reader->parse(body.data(), body.data() + body.size(), &root, nullptr)) {
      for (const Json::Value& request : root["requests"])
        list.push_back(request);
    }
    return list;
  }

  // The server answers `kind` with `body` and `status` from now on.
  bool setAnswer(const std::string& kind,
                 const std::string& body,
                 int status = 200) const {
    long code = 0;
    return test_support::plainRequest(space_.base() + "/_test/api/" +
                                          space_.name() + "/answer/" + kind +
                                          "?status=" + std::to_string(status),
                                      "PUT", &body, nullptr, &code) &&
           code == 204;
  }

 private:
  const test_support::ServerSpace& space_;
  ScopedEnvironment server_;
};

// The name of the authentication header line of the build's profile.
// The names of the extra header lines of a kept request (the ones the
// client adds: content type and authentication), in arrival order.
inline std::string authHeaderName() {
  const std::string format = profile::kHttpAuthHeaderFormat.str();
  return format.substr(0, format.find(':'));
}

inline std::vector<std::string> headerNames(const Json::Value& request) {
  std::vector<std::string> names;
  for (const Json::Value& header : request["headers"]) {
    const std::string name = header[0].asString();
    if (name == "Content-Type" || name == authHeaderName())
      names.push_back(name);
  }
  return names;
}

// The value of header `name` of a kept request, or empty.
inline std::string headerValue(const Json::Value& request,
                               const std::string& name) {
  for (const Json::Value& header : request["headers"]) {
    if (header[0].asString() == name)
      return header[1].asString();
  }
  return std::string();
}

}  // namespace test
}  // namespace korvel

#endif  // TESTS_INSTALL_API_SPACE_H_
