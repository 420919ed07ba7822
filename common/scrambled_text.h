// Fixed texts kept scrambled in the executable.
//
// Server addresses, registry names, message texts and formats are not stored
// as plain strings: KORVEL_SCRAMBLE turns a literal into a ScrambledText at
// compile time, so only the scrambled bytes reach the binary. reveal() restores
// the text into a temporary buffer right before it is used; the buffer is
// wiped when the RevealedText goes out of scope.
//
//   constexpr auto kGreeting = KORVEL_SCRAMBLE_FORMAT("hello %s\n");
//   logLine(kGreeting, name);
//
// This hides texts from a casual look at the file; it is not encryption.

#ifndef COMMON_SCRAMBLED_TEXT_H_
#define COMMON_SCRAMBLED_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvel {

// Overwrites `size` bytes at `data` with zeros. The writes go through a
// volatile pointer, so the optimiser cannot drop them as dead stores to
// memory that is about to be freed.
inline void wipeSecret(char* data, size_t size) {
  volatile char* p = data;
  for (size_t i = 0; i < size; ++i)
    p[i] = 0;
}

// Overwrites the characters of `text` with zeros (its size stays).
inline void wipeSecret(std::string& text) {
  if (!text.empty())
    wipeSecret(&text[0], text.size());
}

// A restored fixed text. Owns its buffer and wipes it on destruction, so keep
// it only as long as the call that needs it.
class RevealedText {
 public:
  RevealedText(std::unique_ptr<char[]> buffer, size_t length)
      : buffer_(std::move(buffer)), length_(length) {}
  RevealedText(RevealedText&&) = default;
  RevealedText& operator=(RevealedText&&) = delete;
  RevealedText(const RevealedText&) = delete;
  RevealedText& operator=(const RevealedText&) = delete;
  ~RevealedText() { wipe(); }

  // The text, NUL-terminated.
  const char* c_str() const { return buffer_.get(); }
  size_t size() const { return length_; }
  // A copy as a std::string; the copy is not wiped.
  std::string str() const { return std::string(buffer_.get(), length_); }
  operator const char*() const { return buffer_.get(); }

 private:
  void wipe() {
    if (buffer_)
      wipeSecret(buffer_.get(), length_ + 1);
  }

  std::unique_ptr<char[]> buffer_;
  size_t length_;
};

namespace internal {

constexpr uint32_t hashText(const char* text, size_t n, uint32_t seed) {
  uint32_t h = 2166136261u ^ seed;
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(text[i]);
    h *= 16777619u;
  }
  return h;
}

// One key byte per position from a xorshift stream.
constexpr uint8_t keyByte(uint32_t seed, size_t index) {
  uint32_t x = seed + static_cast<uint32_t>(index) * 0x9E3779B9u;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return static_cast<uint8_t>(x ^ (x >> 8));
}

}  // namespace internal

class ScrambledRef;

// A text of N - 1 characters (N counts the literal's NUL), scrambled with a
// key derived from its seed.
template <size_t N>
class ScrambledText {
 public:
  constexpr ScrambledText(const char (&text)[N], uint32_t seed)
      : seed_(seed), data_{} {
    for (size_t i = 0; i < N; ++i)
      data_[i] = static_cast<char>(static_cast<uint8_t>(text[i]) ^
                                   internal::keyByte(seed_, i));
  }

  // Restores the text into a fresh buffer.
  RevealedText reveal() const {
    std::unique_ptr<char[]> buffer(new char[N]);
    // Reading through volatile keeps the optimiser from folding the plain
    // text back into the code as constants.
    const volatile char* src = data_;
    for (size_t i = 0; i < N; ++i)
      buffer[i] = static_cast<char>(static_cast<uint8_t>(src[i]) ^
                                    internal::keyByte(seed_, i));
    buffer[N - 1] = '\0';
    return RevealedText(std::move(buffer), N - 1);
  }

  // The restored text as a std::string, for texts that are not secret and
  // are kept beyond one call.
  std::string str() const { return reveal().str(); }

  static constexpr size_t size() { return N - 1; }

 private:
  friend class ScrambledRef;

  uint32_t seed_;
  char data_[N];
};

// A ScrambledText of any length, seen through a reference, so that texts of
// different lengths can stand in one table:
//
//   constexpr auto kYes = KORVEL_SCRAMBLE("yes");
//   constexpr auto kNo = KORVEL_SCRAMBLE("no");
//   constexpr ScrambledRef kAnswers[] = {kYes, kNo};
//
// The texts must outlive the references (texts of namespace scope do).
class ScrambledRef {
 public:
  template <size_t N>
  constexpr ScrambledRef(const ScrambledText<N>& text)  // NOLINT: a view
      : data_(text.data_), length_(N - 1), seed_(text.seed_) {}

  // Restores the text into a fresh buffer, as ScrambledText::reveal.
  RevealedText reveal() const {
    std::unique_ptr<char[]> buffer(new char[length_ + 1]);
    const volatile char* src = data_;
    for (size_t i = 0; i < length_; ++i)
      buffer[i] = static_cast<char>(static_cast<uint8_t>(src[i]) ^
                                    internal::keyByte(seed_, i));
    buffer[length_] = '\0';
    return RevealedText(std::move(buffer), length_);
  }

  std::string str() const { return reveal().str(); }

 private:
  const char* data_;
  size_t length_;
  uint32_t seed_;
};

}  // namespace korvel

// Scrambles a string literal at compile time. The seed depends only on the
// text and the line, so the same header gives the same object in every
// translation unit.
#define KORVEL_SCRAMBLE(literal)                                          \
  ::korvel::ScrambledText<sizeof(literal)>(                               \
      literal, ::korvel::internal::hashText(literal, sizeof(literal) - 1, \
                                            __LINE__ * 2654435761u))

#endif  // COMMON_SCRAMBLED_TEXT_H_
