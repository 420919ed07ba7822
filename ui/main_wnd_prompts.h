// The questions of the running product's shutdown, asked by the wizard: the
// Yes/No message box without owner, and the message dialog over the main
// window.

#ifndef UI_MAIN_WND_PROMPTS_H_
#define UI_MAIN_WND_PROMPTS_H_

#include <string>

#include "ui/running_instance.h"

namespace korvel {

class CMainWnd;

class MainWndPrompts : public RunningInstancePrompts {
 public:
  explicit MainWndPrompts(CMainWnd& window) : window_(window) {}

  // A message box with no owner and the buttons Yes and No; true for Yes.
  bool askToCloseProduct(const std::string& caption,
                         const std::string& text) override;
  // The message dialog over the main window, `prompt` as both texts.
  int askToEndProduct(const std::string& prompt) override;

 private:
  CMainWnd& window_;
};

}  // namespace korvel

#endif  // UI_MAIN_WND_PROMPTS_H_
