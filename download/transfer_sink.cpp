/*
 * Carries each block that libcurl delivers through one judgement and then into storage, using a
 * short count to make libcurl stop. AnswerCheck::write judges on the first block, calls the sink's
 * begin from there, and hands later blocks straight to the sink. Within an attempt a sink relies
 * on open, begin, write and close coming in that order, while its byte count outlives the attempt
 * so that a resumed one can go on from it. The wrapping sinks act on the count the inner sink
 * took, not on the count offered.
 */
#include "download/transfer_sink.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "download/transfer_outcome.h"
#include "platform/memory.h"

namespace korvel {

namespace {

// An error answer's body up to this length is read and dropped rather than
// cut off, which would close the connection.
constexpr curl_off_t kDrainedErrorBodyBytes = 64 * 1024;

}  // namespace

AnswerCheck::AnswerCheck(const platform::TransferHandle& handle,
                         TransferSink& sink,
                         bool ranged)
    : handle_(handle), sink_(sink), ranged_(ranged) {}

size_t AnswerCheck::write(char* data, size_t size, size_t count, void* check) {
  AnswerCheck& self = *static_cast<AnswerCheck*>(check);
  const size_t bytes = size * count;
  // No exception may pass through libcurl's C frames. If judge() throws, verdict_ stays kPending,
  // so started() still says that no answer was judged.
  try {
    if (self.verdict_ == Verdict::kPending)
      self.verdict_ = self.judge();
    switch (self.verdict_) {
      case Verdict::kTake:
        return self.sink_.write(reinterpret_cast<const uint8_t*>(data), bytes);
      case Verdict::kDrain:
        return bytes;
      case Verdict::kPending:
      case Verdict::kRefuse:
        break;
    }
  } catch (...) {
    // Out of memory: libcurl ends the transfer as failed.
  }
  return 0;
}

// Both values are read from the handle while the transfer runs, since the headers are complete
// once body bytes arrive. An announced length of -1 means unknown. A 404 that announces 65536
// bytes is drained; one that announces 65537, or no length, is refused.
AnswerCheck::Verdict AnswerCheck::judge() {
  long status = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_off_t announced = -1;
  curl_easy_getinfo(handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                    &announced);
  status_ = status;
  announced_ = announced;
  success_ = isSuccessStatus(status_);
  if (!success_) {
    return announced >= 0 && announced <= kDrainedErrorBodyBytes
               ? Verdict::kDrain
               : Verdict::kRefuse;
  }
  // A 200 to a ranged request starts at byte 0, so appending it to the bytes already held would
  // corrupt them.
  const bool fromTheStart = ranged_ && status != kPartialContent;
  return sink_.begin(fromTheStart, announced) ? Verdict::kTake
                                              : Verdict::kRefuse;
}

FileSink::FileSink(std::string path, int64_t limit)
    : path_(std::move(path)), limit_(limit) {}

// A resumed open keeps written_ because "ab" appends after those bytes. When opening fails the
// count drops to 0, so held() promises nothing to continue from.
bool FileSink::open(bool resumed) {
  if (!resumed)
    written_ = 0;
  if (!path_.empty())
    file_ = platform::openFile(path_, resumed ? "ab" : "wb");
  if (!file_)
    written_ = 0;
  return file_.isOpen();
}

bool FileSink::begin(bool fromTheStart, int64_t announced) {
  if (fromTheStart) {
    file_ = platform::File();  // closes the file before it is replaced
    file_ = platform::openFile(path_, "wb");
    // Reset before the reopen is tested: the earlier bytes no longer count, even when the reopen
    // failed.
    written_ = 0;
    if (!file_)
      return false;
  }
  // Refused as soon as the answer says it is too large.
  if (announced >= 0 && written_ + announced > limit_) {
    // With 600 bytes written, 500 announced and a limit of 1000, the total of 1100 is refused
    // before a byte of this answer is stored.
    tooLarge_ = true;
    return false;
  }
  return true;
}

size_t FileSink::write(const uint8_t* data, size_t bytes) {
  // A block that would pass the limit is refused whole, so written_ never exceeds limit_ here.
  // Answers that announced no length are caught at this point.
  if (static_cast<int64_t>(bytes) > limit_ - written_) {
    tooLarge_ = true;
    return 0;
  }
  // fwrite returns fewer than asked when storing fails, and passing that count on ends the
  // transfer.
  const size_t put = std::fwrite(data, 1, bytes, file_.get());
  written_ += static_cast<int64_t>(put);
  return put;
}

bool FileSink::close() {
  // Bytes still buffered are written now; if that fails the file is
  // incomplete and holds nothing that counts.
  const bool closed = file_.close();
  if (tooLarge_)
    platform::removeFile(path_);
  if (!closed)
    written_ = 0;
  return closed;
}

void FileSink::dropForErrorAnswer() {
  platform::removeFile(path_);
  written_ = 0;
}

TransferSink::Overrun FileSink::overrun() const {
  return tooLarge_ ? Overrun::kTooLarge : Overrun::kNone;
}

GrowingSink::GrowingSink(std::vector<uint8_t>& bytes, int64_t limit)
    : bytes_(bytes), limit_(limit) {}

bool GrowingSink::open(bool resumed) {
  cutOff_ = false;
  if (!resumed)
    bytes_.clear();
  return true;
}

bool GrowingSink::begin(bool fromTheStart, int64_t announced) {
  if (fromTheStart)
    bytes_.clear();
  announced_ = announced;
  return true;
}

void GrowingSink::makeRoom() {
  // Without a limit the vector grows by its own rules on insert.
  if (limit_ < 0 || bytes_.capacity() >= static_cast<size_t>(limit_))
    return;
  int64_t room = limit_;
  if (announced_ >= 0)
    room = std::min<int64_t>(room, held() + announced_);
  if (static_cast<size_t>(room) > bytes_.capacity()) {
    bytes_.reserve(static_cast<size_t>(room));
    // The address is taken after reserve, which may move the elements; only the unused tail is
    // prepared.
    platform::prepareLargeBuffer(bytes_.data() + bytes_.size(),
                                 static_cast<size_t>(room) - bytes_.size());
  }
}

size_t GrowingSink::write(const uint8_t* data, size_t bytes) {
  makeRoom();
  size_t take = bytes;
  // With a limit of 100 and 90 bytes held, a block of 20 gives up 10 and sets cutOff_.
  if (limit_ >= 0)
    take = static_cast<size_t>(std::min<int64_t>(take, limit_ - held()));
  bytes_.insert(bytes_.end(), data, data + take);
  if (take < bytes)
    cutOff_ = true;  // the short count makes libcurl stop
  return take;
}

TransferSink::Overrun GrowingSink::overrun() const {
  return cutOff_ ? Overrun::kCutOff : Overrun::kNone;
}

PlaceSink::PlaceSink(uint8_t* place,
                     std::function<uint8_t*()> makePlace,
                     int64_t room)
    : fixedPlace_(place),
      makePlace_(std::move(makePlace)),
      rangeRoom_(room),
      room_(room) {}

void PlaceSink::offerWholeFile(int64_t size, std::function<uint8_t*()> take) {
  wholeSize_ = size;
  takeWhole_ = std::move(take);
}

void PlaceSink::onRangeHonoured(std::function<void()> honoured) {
  honoured_ = std::move(honoured);
}

void PlaceSink::dropWholeFile() {
  whole_ = false;
  room_ = rangeRoom_;
  held_ = 0;
}

bool PlaceSink::open(bool resumed) {
  cutOff_ = false;
  if (whole_)
    dropWholeFile();
  // begin asks makePlace_ again in each attempt that has no fixed place. A resumed attempt
  // therefore needs the same memory back, because held_ still counts the bytes copied there.
  place_ = fixedPlace_;
  if (!resumed)
    held_ = 0;
  return true;
}

bool PlaceSink::begin(bool fromTheStart, int64_t announced) {
  // The announced size must match exactly, since it is the only sign that the answer fits the
  // offered place. If takeWhole_ gives null, the answer falls through and is treated as an
  // overlong range.
  if (fromTheStart && takeWhole_ && wholeSize_ > 0 && announced == wholeSize_) {
    if (uint8_t* file = takeWhole_()) {
      place_ = file;
      room_ = wholeSize_;
      held_ = 0;
      whole_ = true;
      return true;
    }
  }
  if (!fromTheStart && honoured_)
    honoured_();
  if (fromTheStart)
    held_ = 0;
  // The place is made only now that a server delivers.
  if (place_ == nullptr && makePlace_)
    place_ = makePlace_();
  return place_ != nullptr;
}

// With room for 100 and 80 held, a block of 50 has 20 bytes copied and leaves held_ at 101. No
// write may follow a short count in the same attempt, as room_ - held_ would then be negative.
size_t PlaceSink::write(const uint8_t* data, size_t bytes) {
  const size_t take =
      static_cast<size_t>(std::min<int64_t>(bytes, room_ - held_));
  if (take > 0)
    std::memcpy(place_ + held_, data, take);
  held_ += static_cast<int64_t>(take);
  if (take < bytes) {
    // The excess has no room; one byte of it is counted so the answer
    // shows as longer than the range.
    cutOff_ = true;
    held_ = room_ + 1;
  }
  return take;
}

bool PlaceSink::close() {
  // A whole file counts only when every byte of it arrived; the part of
  // one cannot be asked for as the rest of the range.
  if (whole_ && held_ < room_)
    dropWholeFile();
  return true;
}

TransferSink::Overrun PlaceSink::overrun() const {
  return cutOff_ ? Overrun::kCutOff : Overrun::kNone;
}

bool DigestingSink::open(bool resumed) {
  if (!resumed)
    restart();
  return inner_.open(resumed);
}

bool DigestingSink::begin(bool fromTheStart, int64_t announced) {
  if (fromTheStart)
    restart();
  return inner_.begin(fromTheStart, announced);
}

size_t DigestingSink::write(const uint8_t* data, size_t bytes) {
  const size_t taken = inner_.write(data, bytes);
  // Hashing follows the inner write so that bytes it turned away stay out of the digest.
  digest_.update(data, taken);
  digested_ += static_cast<int64_t>(taken);
  return taken;
}

std::string DigestingSink::finishHex() {
  // Compared before restart() clears the count. After a PlaceSink cut off at 100 bytes, digested_
  // is 100 but held() is 101, so no digest is given.
  const bool whole = digested_ == inner_.held();
  std::string hex = digest_.finishHex();
  restart();
  return whole ? hex : std::string();
}

size_t CountingSink::write(const uint8_t* data, size_t bytes) {
  const size_t taken = inner_.write(data, bytes);
  // Relaxed order is enough because the counter is a plain sum and no other data is published
  // through it.
  if (counter_ != nullptr)
    counter_->fetch_add(static_cast<int64_t>(taken), std::memory_order_relaxed);
  return taken;
}

// The hash state and its count are reset together, so both describe the same bytes.
void DigestingSink::restart() {
  digest_ = Sha256();
  digested_ = 0;
}

}  // namespace korvel
