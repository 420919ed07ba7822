#include "install/product_launch.h"

#include "platform/process.h"

namespace korvel {

bool startProduct(const std::string& productExePath,
                  const std::string& installDir) {
  const std::string commandLine = "\"" + productExePath + "\"";
  return platform::startProcess(productExePath, commandLine, installDir,
                                nullptr);
}

}  // namespace korvel
