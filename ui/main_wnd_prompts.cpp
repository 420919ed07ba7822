#include "ui/main_wnd_prompts.h"

#include "ui/main_wnd.h"
#include "uikit/window.h"

namespace korvel {

bool MainWndPrompts::askToCloseProduct(const std::string& caption,
                                       const std::string& text) {
  return uikit::ShowMessageBox(nullptr, text, caption,
                               uikit::kMbYesNo | uikit::kMbIconQuestion) ==
         uikit::kIdYes;
}

int MainWndPrompts::askToEndProduct(const std::string& prompt) {
  return m_window.askToEndProduct(prompt);
}

}  // namespace korvel
