#include "platform/transfer_handle.h"

#include <curl/curl.h>

#include <utility>

namespace korvel {
namespace platform {

TransferHandle::TransferHandle(TransferHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

TransferHandle& TransferHandle::operator=(TransferHandle&& other) noexcept {
  // The handle held so far goes with `taken`, through the destructor.
  TransferHandle taken(std::move(other));
  std::swap(handle_, taken.handle_);
  return *this;
}

TransferHandle::~TransferHandle() {
  if (handle_ != nullptr)
    curl_easy_cleanup(handle_);
}

TransferHandle TransferHandle::create() {
  return TransferHandle(curl_easy_init());
}

TransferGroup::TransferGroup(TransferGroup&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

TransferGroup& TransferGroup::operator=(TransferGroup&& other) noexcept {
  TransferGroup taken(std::move(other));
  std::swap(handle_, taken.handle_);
  return *this;
}

TransferGroup::~TransferGroup() {
  if (handle_ != nullptr)
    curl_multi_cleanup(handle_);
}

TransferGroup TransferGroup::create() {
  return TransferGroup(curl_multi_init());
}

}  // namespace platform
}  // namespace korvel
