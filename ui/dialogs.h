// The wizard's two small modal dialogs, skinned from the same archive as the
// main window: CMsgWnd asks a question with two buttons (the first answers
// 0, the second 1), CNetErrWnd tells that a download request failed and has
// one button (1). Each is created, shown modally over its owner and deleted
// within one call; a dialog closed any other way answers 0.

#ifndef UI_DIALOGS_H_
#define UI_DIALOGS_H_

#include <string>

#include "uikit/skin_window.h"

namespace korvel {

// What the two dialogs share: the class name and layout given by the
// dialog, the two text controls, a notification map whose one entry sends
// every "click" to the dialog's click handler (and chains to the kit's),
// system commands left to the kit, and deletion when the window is gone.
class SkinDialog : public uikit::SkinWindow {
 public:
  // Text setters: an empty text changes nothing; a missing text control is
  // skipped.
  void setTitleText(const std::string& text);
  void setMessageText(const std::string& text);

  const uikit::NotifyMap* getNotifyMap() const override;
  std::string getWindowClassName() const override;

 protected:
  // `className` and `layoutFile` are ANSI.
  SkinDialog(std::string className, std::string layoutFile);

  void onFinalMessage(uikit::UiHandle hWnd) override;
  std::string getSkinFile() override;
  uikit::LResult onSysCommand(uint32_t msg,
                              uikit::WParam wParam,
                              uikit::LParam lParam,
                              bool& handled) override;

 private:
  static const uikit::NotifyMapEntry kEntries[];
  static const uikit::NotifyMap kMap;

  std::string className_;
  std::string layoutFile_;
};

class CMsgWnd : public SkinDialog {
 public:
  CMsgWnd();

  void onClick(uikit::Notification& msg) override;

  uikit::Control* firstButton = nullptr;
  uikit::Control* secondButton = nullptr;

 protected:
  void initWindow() override;
};

class CNetErrWnd : public SkinDialog {
 public:
  CNetErrWnd();

  void onClick(uikit::Notification& msg) override;

  uikit::Control* okButton = nullptr;

 protected:
  void initWindow() override;
};

// Shows CMsgWnd modally over `owner` with the two texts; returns 0 or 1.
int showMessageDialog(uikit::UiHandle owner,
                      const std::string& firstText,
                      const std::string& secondText);

// Shows CNetErrWnd modally over `owner` with the two texts; returns 0 or 1.
// Called from a thread other than the owner's, the dialog runs on the
// owner's thread and the caller waits for its result (0 when the owner is
// gone).
int showNetErrorDialog(uikit::UiHandle owner,
                       const std::string& firstText,
                       const std::string& secondText);

// Class names of the dialogs' windows (ANSI).
std::string msgWndClassName();
std::string netErrWndClassName();

}  // namespace korvel

#endif  // UI_DIALOGS_H_
