// The one owner of a libcurl easy handle. Every transfer of the program
// (the HTTP client's, the analytics client's, the tests' plain requests)
// holds its handle in a TransferHandle, so the handle and the connection it
// keeps are cleaned up in one place, its destructor, on every path.
//
// The build compiles libcurl's header with CURL_STRICTER, so libcurl's CURL
// is this struct Curl_easy and not a void: a handle is typed everywhere and
// reaches libcurl's functions without a cast. libcurl's global
// initialisation must have run before the first handle is created.

#ifndef PLATFORM_TRANSFER_HANDLE_H_
#define PLATFORM_TRANSFER_HANDLE_H_

// libcurl's easy handle (CURL in <curl/curl.h>).
struct Curl_easy;

namespace korvel {
namespace platform {

// An easy handle and its one owner. Move-only; an empty owner holds none.
class TransferHandle {
 public:
  TransferHandle() = default;
  // Takes over `handle` (may be null).
  explicit TransferHandle(Curl_easy* handle) : handle_(handle) {}
  TransferHandle(TransferHandle&& other) noexcept;
  TransferHandle& operator=(TransferHandle&& other) noexcept;
  TransferHandle(const TransferHandle&) = delete;
  TransferHandle& operator=(const TransferHandle&) = delete;
  // Cleans the handle up, closing the connections it keeps open.
  ~TransferHandle();

  // A new easy handle with libcurl's defaults. An empty owner when libcurl
  // cannot make one (out of memory, or its global initialisation failed).
  static TransferHandle create();

  Curl_easy* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  Curl_easy* handle_ = nullptr;
};

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_TRANSFER_HANDLE_H_
