#include "platform/file_system.h"

namespace korvel {
namespace platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr)
      std::fclose(file_);
    file_ = other.release();
  }
  return *this;
}

File::~File() {
  if (file_ != nullptr)
    std::fclose(file_);
}

bool File::close() {
  if (file_ == nullptr)
    return false;
  return std::fclose(release()) == 0;
}

std::FILE* File::release() {
  std::FILE* file = file_;
  file_ = nullptr;
  return file;
}

}  // namespace platform
}  // namespace korvel
