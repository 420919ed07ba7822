// The one owners of libcurl's handles. Every transfer of the program (the
// HTTP client's, the analytics client's, the tests' plain requests) holds
// its easy handle in a TransferHandle, so the handle and the connection it
// keeps are cleaned up in one place, its destructor, on every path. A
// transfer that another thread must be able to cut short runs inside a
// TransferGroup (libcurl's multi handle), whose wait can be woken.
//
// The build compiles libcurl's header with CURL_STRICTER, so libcurl's CURL
// and CURLM are these structs Curl_easy and Curl_multi and not a void: a
// handle is typed everywhere and reaches libcurl's functions without a
// cast. libcurl's global initialisation must have run before the first
// handle is created.

#ifndef PLATFORM_TRANSFER_HANDLE_H_
#define PLATFORM_TRANSFER_HANDLE_H_

// libcurl's easy and multi handles (CURL and CURLM in <curl/curl.h>).
struct Curl_easy;
struct Curl_multi;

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

// A multi handle and its one owner. Move-only; an empty owner holds none.
// The connections that its transfers leave open stay in it between
// transfers, so an easy handle added again reuses them. Every easy handle
// must have been removed from it before it goes.
class TransferGroup {
 public:
  TransferGroup() = default;
  // Takes over `handle` (may be null).
  explicit TransferGroup(Curl_multi* handle) : handle_(handle) {}
  TransferGroup(TransferGroup&& other) noexcept;
  TransferGroup& operator=(TransferGroup&& other) noexcept;
  TransferGroup(const TransferGroup&) = delete;
  TransferGroup& operator=(const TransferGroup&) = delete;
  // Cleans the handle up, closing the connections it keeps open.
  ~TransferGroup();

  // A new multi handle. An empty owner when libcurl cannot make one.
  static TransferGroup create();

  Curl_multi* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  Curl_multi* handle_ = nullptr;
};

}  // namespace platform
}  // namespace korvel

#endif  // PLATFORM_TRANSFER_HANDLE_H_
