// A copy of a secret setting (a signing key) for an interface that takes a
// std::string, wiped when it goes out of scope, so the key's plain text
// lives no longer than the call that needs it.

#ifndef INSTALL_SECRET_TEXT_H_
#define INSTALL_SECRET_TEXT_H_

#include <string>

#include "common/scrambled_text.h"

namespace korvel {

class SecretText {
 public:
  template <size_t N>
  explicit SecretText(const ScrambledText<N>& text)
      : text_(text.reveal().str()) {}
  ~SecretText() { wipeSecret(text_); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace korvel

#endif  // INSTALL_SECRET_TEXT_H_
