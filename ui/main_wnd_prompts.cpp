/*
 * Puts the shutdown's two questions on screen, one by itself and one through the wizard window.
 */
#include "ui/main_wnd_prompts.h"

#include "ui/main_wnd.h"
#include "uikit/window.h"

namespace korvel {

bool MainWndPrompts::askToCloseProduct(const std::string& caption,
                                       const std::string& text) {
  // Any result other than kIdYes counts as a refusal.
  return uikit::showMessageBox(nullptr, text, caption,
                               uikit::kMbYesNo | uikit::kMbIconQuestion) ==
         uikit::kIdYes;
}

int MainWndPrompts::askToEndProduct(const std::string& prompt) {
  return window_.askToEndProduct(prompt);
}

}  // namespace korvel
