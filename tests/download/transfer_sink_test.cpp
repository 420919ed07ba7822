// The sinks of the data transfers, driven as the client drives them over
// attempts (open, begin, write, close), without a server: the same steps in
// each of the sinks (and a growing one digested on the way), and what each
// one holds afterwards. And the one
// place where a transfer's outcome becomes the client's lastError.

#include "download/transfer_sink.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/build_settings.h"
#include "download/transfer_outcome.h"
#include "platform/file_system.h"
#include "platform_test_support.h"

namespace korvel {
namespace {

enum class SinkKind { kFile, kGrowing, kPlace, kDigesting };

const char* nameOf(SinkKind kind) {
  switch (kind) {
    case SinkKind::kFile:
      return "file";
    case SinkKind::kGrowing:
      return "growing";
    case SinkKind::kPlace:
      return "place";
    case SinkKind::kDigesting:
      return "digesting";
  }
  return "";
}

// One sink of `kind` with room for `limit` bytes, and what it holds.
class SinkUnderTest {
 public:
  SinkUnderTest(SinkKind kind, int64_t limit)
      : kind_(kind), dir_("transfer_sink"), place_(limit) {
    switch (kind) {
      case SinkKind::kFile:
        sink_ = std::make_unique<FileSink>(path(), limit);
        break;
      case SinkKind::kGrowing:
        sink_ = std::make_unique<GrowingSink>(bytes_, limit);
        break;
      case SinkKind::kPlace:
        sink_ = std::make_unique<PlaceSink>(
            nullptr, [this] { return place_.data(); }, limit);
        break;
      case SinkKind::kDigesting:
        growing_ = std::make_unique<GrowingSink>(bytes_, limit);
        digesting_ = new DigestingSink(*growing_);
        sink_.reset(digesting_);
        break;
    }
  }

  // The digesting sink's SHA-256 of what it holds; "(none)" for the others.
  std::string digest() {
    return digesting_ != nullptr ? digesting_->finishHex() : "(none)";
  }

  TransferSink& sink() { return *sink_; }
  std::string path() const { return dir_.file("target.bin"); }

  // One attempt that brings `answer`: whether the sink took its start and
  // how many bytes it took.
  size_t attempt(bool resumed, bool fromTheStart, const std::string& answer) {
    EXPECT_TRUE(sink_->open(resumed));
    size_t taken = 0;
    if (sink_->begin(fromTheStart, -1)) {
      taken = sink_->write(reinterpret_cast<const uint8_t*>(answer.data()),
                           answer.size());
    }
    EXPECT_TRUE(sink_->close());
    return taken;
  }

  // The bytes in the destination; "(no file)" when the file is gone.
  std::string contents() const {
    switch (kind_) {
      case SinkKind::kFile: {
        std::string text;
        return platform::readFile(path(), &text) ? text : "(no file)";
      }
      case SinkKind::kGrowing:
      case SinkKind::kDigesting:
        return std::string(bytes_.begin(), bytes_.end());
      case SinkKind::kPlace: {
        const int64_t held = std::min<int64_t>(
            sink_->held(), static_cast<int64_t>(place_.size()));
        return std::string(place_.begin(), place_.begin() + held);
      }
    }
    return std::string();
  }

 private:
  SinkKind kind_;
  test::TempDir dir_;
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> place_;
  std::unique_ptr<GrowingSink> growing_;
  DigestingSink* digesting_ = nullptr;  // sink_, when it is one
  std::unique_ptr<TransferSink> sink_;
};

constexpr SinkKind kAllSinks[] = {SinkKind::kFile, SinkKind::kGrowing,
                                  SinkKind::kPlace, SinkKind::kDigesting};

// Attempts one after another: a resumed answer adds to what the sink holds,
// an answer from the start replaces it, a fresh attempt starts empty.
TEST(TransferSinkTest, AttemptsResumeOrStartOver) {
  struct Step {
    bool resumed;
    bool fromTheStart;
    const char* answer;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* contents;
  };
  const Case cases[] = {
      {"one answer", {{false, false, "hello"}}, "hello"},
      {"resumed", {{false, false, "hel"}, {true, false, "lo"}}, "hello"},
      {"from the start",
       {{false, false, "xyz"}, {true, true, "hello"}},
       "hello"},
      {"fresh attempt",
       {{false, false, "xyz"}, {false, false, "hello"}},
       "hello"},
  };
  for (const Case& c : cases) {
    for (SinkKind kind : kAllSinks) {
      SinkUnderTest under(kind, 16);
      for (const Step& step : c.steps)
        under.attempt(step.resumed, step.fromTheStart, step.answer);
      EXPECT_EQ(under.contents(), c.contents) << c.name << ", " << nameOf(kind);
      EXPECT_EQ(under.sink().held(), 5) << c.name << ", " << nameOf(kind);
      EXPECT_EQ(under.sink().overrun(), TransferSink::Overrun::kNone)
          << c.name << ", " << nameOf(kind);
      if (kind == SinkKind::kDigesting) {
        EXPECT_EQ(under.digest(), sha256Hex(c.contents)) << c.name;
      }
    }
  }
}

// An answer longer than the room: memory is never held past it, and the
// answer shows as longer than the room; a file is refused whole.
TEST(TransferSinkTest, AnAnswerLongerThanTheRoom) {
  struct Case {
    SinkKind kind;
    size_t taken;
    int64_t held;
    TransferSink::Overrun overrun;
    const char* contents;
  };
  const Case cases[] = {
      {SinkKind::kFile, 0, 0, TransferSink::Overrun::kTooLarge, "(no file)"},
      {SinkKind::kGrowing, 4, 4, TransferSink::Overrun::kCutOff, "hell"},
      {SinkKind::kPlace, 4, 5, TransferSink::Overrun::kCutOff, "hell"},
      {SinkKind::kDigesting, 4, 4, TransferSink::Overrun::kCutOff, "hell"},
  };
  for (const Case& c : cases) {
    SinkUnderTest under(c.kind, 4);
    EXPECT_EQ(under.attempt(false, false, "hello"), c.taken) << nameOf(c.kind);
    EXPECT_EQ(under.sink().held(), c.held) << nameOf(c.kind);
    EXPECT_EQ(under.sink().overrun(), c.overrun) << nameOf(c.kind);
    EXPECT_EQ(under.contents(), c.contents) << nameOf(c.kind);
    if (c.kind == SinkKind::kDigesting) {
      EXPECT_EQ(under.digest(), sha256Hex("hell"));
    }
  }
}

// An error answer between two attempts: the memory sinks keep what the
// first brought, so the next attempt asks for the rest; a file never stays
// behind a failed download.
TEST(TransferSinkTest, AnErrorAnswerRemovesOnlyTheFile) {
  for (SinkKind kind : kAllSinks) {
    SinkUnderTest under(kind, 16);
    under.attempt(false, false, "hel");
    ASSERT_TRUE(under.sink().open(true));
    EXPECT_TRUE(under.sink().close());
    under.sink().dropForErrorAnswer();
    const bool file = kind == SinkKind::kFile;
    EXPECT_EQ(under.sink().held(), file ? 0 : 3) << nameOf(kind);
    EXPECT_EQ(under.contents(), file ? "(no file)" : "hel") << nameOf(kind);
  }
}

// A range's place is asked for only when a success answer begins, and an
// answer for which none can be had is refused.
TEST(TransferSinkTest, APlaceIsMadeWhenTheAnswerBegins) {
  std::vector<uint8_t> buffer(8);
  int made = 0;
  uint8_t* given = buffer.data();
  PlaceSink sink(
      nullptr,
      [&]() -> uint8_t* {
        ++made;
        return given;
      },
      8);
  ASSERT_TRUE(sink.open(false));
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(sink.begin(false, 8));
  EXPECT_EQ(made, 1);

  given = nullptr;
  ASSERT_TRUE(sink.open(false));
  EXPECT_FALSE(sink.begin(false, 8));
}

// A range's answer that ignores the range: taken as the whole file when the
// whole file is offered and the answer announces exactly its size, held
// only when every byte of it came; otherwise it is an answer longer than
// the range. An answer that honours the range says so.
TEST(TransferSinkTest, ARangeSinkTakesTheWholeFileWhenOffered) {
  struct Case {
    const char* name;
    bool fromTheStart;
    int64_t announced;
    bool declined;  // the whole file's place is not to be had
    std::string answer;
    int64_t held;
    bool whole;
    bool honoured;
  };
  const std::string file = "0123456789";
  const Case cases[] = {
      {"whole file", true, 10, false, file, 10, true, false},
      {"whole file broken off", true, 10, false, file.substr(0, 6), 0, false,
       false},
      {"another length", true, 12, false, file + "ab", 5, false, false},
      {"declined", true, 10, true, file, 5, false, false},
      {"the range", false, 4, false, "2345", 4, false, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> whole(10, 'x');
    std::vector<uint8_t> range(4, 'x');
    bool honoured = false;
    PlaceSink sink(range.data(), nullptr, 4);
    sink.offerWholeFile(
        10, [&]() -> uint8_t* { return c.declined ? nullptr : whole.data(); });
    sink.onRangeHonoured([&] { honoured = true; });
    ASSERT_TRUE(sink.open(false));
    ASSERT_TRUE(sink.begin(c.fromTheStart, c.announced)) << c.name;
    sink.write(reinterpret_cast<const uint8_t*>(c.answer.data()),
               c.answer.size());
    EXPECT_TRUE(sink.close());
    EXPECT_EQ(sink.held(), c.held) << c.name;
    EXPECT_EQ(sink.tookWholeFile(), c.whole) << c.name;
    EXPECT_EQ(honoured, c.honoured) << c.name;
    // Only an answer taken whole writes into the file's place.
    const std::string written(whole.begin(), whole.end());
    if (c.announced == 10 && !c.declined)
      EXPECT_EQ(written.substr(0, c.answer.size()), c.answer) << c.name;
    else
      EXPECT_EQ(written, std::string(10, 'x')) << c.name;
  }
}

TEST(TransferSinkTest, AFileThatCannotBeOpenedTakesNoAttempt) {
  test::TempDir dir("transfer_sink");
  for (const std::string& path :
       {std::string(), dir.file("missing") + "/folder/target.bin"}) {
    FileSink sink(path, 16);
    EXPECT_FALSE(sink.open(false)) << path;
    EXPECT_EQ(sink.held(), 0) << path;
  }
}

// Every outcome's lastError text and whether asking again may help.
TEST(TransferOutcomeTest, TextsAndFinality) {
  struct Case {
    TransferOutcome outcome;
    std::string text;
    bool final;
  };
  const Case cases[] = {
      {TransferOutcome::completed(200), "", false},
      {TransferOutcome::errorAnswer(404), "HTTP 404", true},
      {TransferOutcome::errorAnswer(403), "HTTP 403", true},
      {TransferOutcome::errorAnswer(408), "HTTP 408", false},
      {TransferOutcome::errorAnswer(429), "HTTP 429", false},
      {TransferOutcome::errorAnswer(503), "HTTP 503", false},
      {TransferOutcome::transportFailure(CURLE_COULDNT_CONNECT),
       curl_easy_strerror(CURLE_COULDNT_CONNECT), false},
      // A redirect loop, a redirect to a scheme that is not fetched or to
      // an address that cannot be read.
      {TransferOutcome::transportFailure(CURLE_TOO_MANY_REDIRECTS),
       curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS), true},
      {TransferOutcome::transportFailure(CURLE_UNSUPPORTED_PROTOCOL),
       curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL), true},
      {TransferOutcome::transportFailure(CURLE_URL_MALFORMAT),
       curl_easy_strerror(CURLE_URL_MALFORMAT), true},
      {TransferOutcome::notStarted(CURLE_FAILED_INIT),
       curl_easy_strerror(CURLE_FAILED_INIT), true},
      {TransferOutcome::noDestination(), profile::kHttpFileOpenError.str(),
       false},
      {TransferOutcome::tooLarge(4096), "larger than 4096 bytes", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.outcome.errorText(), c.text) << c.text;
    EXPECT_EQ(c.outcome.isFinal(), c.final) << c.text;
  }
}

}  // namespace
}  // namespace korvel
