// Where the bytes of the HTTP client's data transfers go. libcurl hands
// every block of an answer to one AnswerCheck, which judges the answer once,
// at its first block, and passes the bytes of a success answer on to one
// sink. Each sink has one job: FileSink writes a file, GrowingSink appends to
// a byte vector, PlaceSink copies a range of a file into its place in the
// file's buffer, DigestingSink computes the SHA-256 of what the sink it
// wraps takes, CountingSink counts it for the progress display.
//
// A sink lives for all attempts of one transfer: the client opens it before
// each attempt and closes it after, and what it holds at the end of one
// attempt is what the next one asks the rest of. Memory and files are made
// only when a success answer's first bytes arrive, so an error answer or a
// missing file costs nothing.

#ifndef DOWNLOAD_TRANSFER_SINK_H_
#define DOWNLOAD_TRANSFER_SINK_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/signing.h"
#include "platform/file_system.h"
#include "platform/transfer_handle.h"

namespace korvel {

// The destination of a data transfer's answers.
class TransferSink {
 public:
  // How an answer ended that was larger than the sink takes.
  enum class Overrun {
    kNone,
    // The answer was longer than the room: the room is filled and the rest
    // is not taken. The transfer counts as completed, and what the sink
    // holds is longer than the caller expects, so its size test rejects it.
    kCutOff,
    // The answer is larger than the sink may take: refused, and nothing of
    // it stays.
    kTooLarge,
  };

  virtual ~TransferSink() = default;

  // Readies the sink for an attempt. `resumed`: what it holds stays and
  // the answer brings the rest; otherwise it starts empty. False when the
  // destination cannot be had (a file that cannot be opened); the attempt
  // is then not made.
  virtual bool open(bool resumed) = 0;

  // A success answer's first block is at hand. `fromTheStart`: the answer
  // starts at the first byte although the rest was asked for, and replaces
  // what the sink holds. `announced`: the bytes the answer announces, -1
  // when it does not say. False refuses the answer (no memory for it, a
  // file too large, a file that cannot be reopened); the transfer ends.
  // May throw std::bad_alloc, which the AnswerCheck takes for a refusal.
  virtual bool begin(bool fromTheStart, int64_t announced) = 0;

  // Stores the next `bytes` bytes of the answer and returns how many it
  // took; fewer than given ends the transfer, when the room is full
  // (overrun says so) or storing failed. May throw std::bad_alloc, as
  // begin.
  virtual size_t write(const uint8_t* data, size_t bytes) = 0;

  // Ends an attempt. False when bytes taken did not reach the destination
  // (a file's buffered bytes could not be written); the sink then holds
  // nothing.
  virtual bool close() = 0;

  // An error answer ended the attempt; none of its body was taken. The
  // file sink removes its file, which never stands for a failed download;
  // the memory sinks keep what earlier attempts brought.
  virtual void dropForErrorAnswer() {}

  // Bytes in hand, those of earlier attempts included.
  virtual int64_t held() const = 0;

  // Most bytes the sink takes; -1 for no limit.
  virtual int64_t limit() const = 0;

  // How the last answer met the limit; kNone when it stayed within it.
  virtual Overrun overrun() const = 0;
};

// The one check in front of every sink, for one attempt. It looks at the
// first block of the answer: a success answer goes to the sink (which is
// told when a request for a range or for the rest was answered from the
// start); an error answer never does. A short error body that announces its
// length is read and dropped, so the connection stays open for the next request
// (a manifest with many missing files would otherwise cost a new connection
// each); any other error answer ends the transfer with its first block.
class AnswerCheck {
 public:
  // Judges the answer of the transfer on `handle` for `sink`. `ranged`:
  // the request asked for a range (a Range header: the rest of what the
  // sink holds, or a range of a file), so a success answer that is not 206
  // Partial Content is the whole body from its first byte.
  AnswerCheck(const platform::TransferHandle& handle,
              TransferSink& sink,
              bool ranged);

  // libcurl's write callback, with the AnswerCheck as `check`: returns
  // the bytes taken or dropped, fewer than given to end the transfer (an
  // error answer that is not drained, a sink that refuses or is full).
  // Never throws.
  static size_t write(char* data, size_t size, size_t count, void* check);

  // Whether an answer's first block has been judged.
  bool started() const { return verdict_ != Verdict::kPending; }

  // Whether the judged answer had an error status.
  bool errorAnswer() const { return started() && !success_; }

  // The status of the judged answer; 0 before.
  int64_t status() const { return status_; }

  // The body bytes the judged answer announced; -1 before, or when it did
  // not say.
  int64_t announced() const { return announced_; }

  // Whether the judged answer was a success that ignored the request's
  // range: the whole body instead.
  bool rangeIgnored() const {
    return started() && success_ && ranged_ && status_ != kPartialContent;
  }

 private:
  enum class Verdict { kPending, kTake, kDrain, kRefuse };
  static constexpr int64_t kPartialContent = 206;

  Verdict judge();

  const platform::TransferHandle& handle_;
  TransferSink& sink_;
  const bool ranged_;
  Verdict verdict_ = Verdict::kPending;
  bool success_ = false;
  int64_t status_ = 0;
  int64_t announced_ = -1;
};

// Writes the answer into the file at a path: replaced by a fresh answer,
// appended to by a resumed one. A file larger than the limit is refused as
// soon as its answer announces that (or passes the limit), and removed.
class FileSink : public TransferSink {
 public:
  FileSink(std::string path, int64_t limit);

  // "wb", or "ab" when resumed; false when the file cannot be opened (an
  // empty path never can).
  bool open(bool resumed) override;
  // An answer from the start reopens the file with "wb".
  bool begin(bool fromTheStart, int64_t announced) override;
  size_t write(const uint8_t* data, size_t bytes) override;
  // Closes the file; a refused file is removed.
  bool close() override;
  void dropForErrorAnswer() override;
  int64_t held() const override { return written_; }
  int64_t limit() const override { return limit_; }
  Overrun overrun() const override;

 private:
  const std::string path_;
  const int64_t limit_;
  platform::File file_;
  int64_t written_ = 0;  // bytes in the file
  bool tooLarge_ = false;
};

// Appends the answer to a byte vector, up to `limit` bytes (-1: no limit);
// an answer longer than the limit is cut off there. With a limit, memory is
// made only when a success answer's bytes arrive (see makeRoom).
class GrowingSink : public TransferSink {
 public:
  GrowingSink(std::vector<uint8_t>& bytes, int64_t limit);

  // A fresh start empties the vector and keeps its memory.
  bool open(bool resumed) override;
  bool begin(bool fromTheStart, int64_t announced) override;
  size_t write(const uint8_t* data, size_t bytes) override;
  bool close() override { return true; }
  int64_t held() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t limit() const override { return limit_; }
  Overrun overrun() const override;

 private:
  // Before each block, while the vector has less room than the limit:
  // room for what it holds plus what the answer announces (the whole
  // limit when the answer does not say), at most the limit.
  void makeRoom();

  std::vector<uint8_t>& bytes_;
  const int64_t limit_;
  int64_t announced_ = -1;  // what the answer announces; -1: not said
  bool cutOff_ = false;
};

// Copies the answer to a range of a file into a place of `room` bytes:
// `place`, or when that is null the place `makePlace` gives when a success
// answer's first bytes arrive (null when it cannot be had: the answer is
// refused). An answer longer than the room is cut off and counts as room + 1
// bytes, so it shows as longer than the range without being held.
//
// A server that ignores ranges answers with the whole file instead. When
// the whole file is offered (offerWholeFile), such an answer that announces
// exactly the file's size goes into the file's place from its first byte,
// and the sink then holds the whole file (tookWholeFile). A whole answer
// that breaks off cannot go on as a range: what it brought is dropped at
// close, and the next attempt asks for the range again.
class PlaceSink : public TransferSink {
 public:
  PlaceSink(uint8_t* place, std::function<uint8_t*()> makePlace, int64_t room);

  // Lets an answer that ignores the range and announces `size` bytes be
  // taken whole, into the place that `take` gives when it begins (the
  // file's first byte). Null from `take` declines: the answer is then one
  // longer than the range.
  void offerWholeFile(int64_t size, std::function<uint8_t*()> take);

  // Runs `honoured` when an answer begins that honours the range (206
  // Partial Content).
  void onRangeHonoured(std::function<void()> honoured);

  bool open(bool resumed) override;
  bool begin(bool fromTheStart, int64_t announced) override;
  size_t write(const uint8_t* data, size_t bytes) override;
  bool close() override;
  int64_t held() const override { return held_; }
  int64_t limit() const override { return room_; }
  Overrun overrun() const override;

  // Whether the sink holds the whole file (see offerWholeFile).
  bool tookWholeFile() const { return whole_; }

 private:
  // Back to the range's own room, holding nothing.
  void dropWholeFile();

  uint8_t* const fixedPlace_;
  const std::function<uint8_t*()> makePlace_;
  const int64_t rangeRoom_;
  int64_t room_;
  int64_t wholeSize_ = -1;
  std::function<uint8_t*()> takeWhole_;
  std::function<void()> honoured_;
  uint8_t* place_ = nullptr;
  int64_t held_ = 0;
  bool cutOff_ = false;
  bool whole_ = false;
};

// Passes the answer on to the sink it wraps and feeds the SHA-256 with
// exactly the bytes that sink takes, so a whole file's digest is ready when
// its last byte arrives and never costs a second pass over the file. It
// starts over where the wrapped sink does (a fresh attempt, an answer from
// the start) and goes on across resumed attempts.
class DigestingSink : public TransferSink {
 public:
  explicit DigestingSink(TransferSink& inner) : inner_(inner) {}

  bool open(bool resumed) override;
  bool begin(bool fromTheStart, int64_t announced) override;
  size_t write(const uint8_t* data, size_t bytes) override;
  bool close() override { return inner_.close(); }
  void dropForErrorAnswer() override { inner_.dropForErrorAnswer(); }
  int64_t held() const override { return inner_.held(); }
  int64_t limit() const override { return inner_.limit(); }
  Overrun overrun() const override { return inner_.overrun(); }

  // The SHA-256 (64 lower-case hex digits) of what the wrapped sink holds;
  // empty when the bytes fed do not add up to what it holds (the caller
  // then digests the bytes themselves).
  std::string finishHex();

 private:
  void restart();

  TransferSink& inner_;
  Sha256 digest_;
  int64_t digested_ = 0;
};

// Adds the bytes that the sink it wraps takes to a counter that many
// transfers share (the bytes of a download that have arrived, for the
// progress display), as they arrive. What an attempt brought stays counted
// when the attempt fails or an answer from the start replaces it. A null
// counter counts nothing.
class CountingSink : public TransferSink {
 public:
  CountingSink(TransferSink& inner, std::atomic<int64_t>* counter)
      : inner_(inner), counter_(counter) {}

  bool open(bool resumed) override { return inner_.open(resumed); }
  bool begin(bool fromTheStart, int64_t announced) override {
    return inner_.begin(fromTheStart, announced);
  }
  size_t write(const uint8_t* data, size_t bytes) override;
  bool close() override { return inner_.close(); }
  void dropForErrorAnswer() override { inner_.dropForErrorAnswer(); }
  int64_t held() const override { return inner_.held(); }
  int64_t limit() const override { return inner_.limit(); }
  Overrun overrun() const override { return inner_.overrun(); }

 private:
  TransferSink& inner_;
  std::atomic<int64_t>* counter_;
};

}  // namespace korvel

#endif  // DOWNLOAD_TRANSFER_SINK_H_
