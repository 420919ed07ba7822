#include "platform/private_folder.h"

#include <stdlib.h>

#include <vector>

#include "platform/posix_support.h"

namespace korvel {
namespace platform {

std::string createPrivateFolder(const std::string& parent,
                                const std::string& prefix) {
  // mkdtemp makes the folder with mode 0700 and fails rather than take a
  // name that exists.
  const std::string pattern = posix::systemText(parent + prefix + "XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr)
    return std::string();
  return posix::programText(name.data()) + "/";
}

}  // namespace platform
}  // namespace korvel
