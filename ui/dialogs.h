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

class CMsgWnd : public uikit::SkinWindow {
 public:
  CMsgWnd();

  // Text setters: an empty text changes nothing; a missing text control is
  // skipped.
  void setTitleText(const std::string& text);
  void setMessageText(const std::string& text);

  void onClick(uikit::Notification& msg) override;
  const uikit::NotifyMap* getNotifyMap() const override;
  std::string getWindowClassName() const override;

  uikit::Control* firstButton = nullptr;
  uikit::Control* secondButton = nullptr;

 protected:
  void onFinalMessage(uikit::UiHandle hWnd) override;
  void initWindow() override;
  std::string getSkinFile() override;
  uikit::LResult onSysCommand(uint32_t msg,
                              uikit::WParam wParam,
                              uikit::LParam lParam,
                              bool& handled) override;

 private:
  static const uikit::NotifyMapEntry kEntries[];
  static const uikit::NotifyMap kMap;
};

class CNetErrWnd : public uikit::SkinWindow {
 public:
  CNetErrWnd();

  void setTitleText(const std::string& text);
  void setMessageText(const std::string& text);

  void onClick(uikit::Notification& msg) override;
  const uikit::NotifyMap* getNotifyMap() const override;
  std::string getWindowClassName() const override;

  uikit::Control* okButton = nullptr;

 protected:
  void onFinalMessage(uikit::UiHandle hWnd) override;
  void initWindow() override;
  std::string getSkinFile() override;
  uikit::LResult onSysCommand(uint32_t msg,
                              uikit::WParam wParam,
                              uikit::LParam lParam,
                              bool& handled) override;

 private:
  static const uikit::NotifyMapEntry kEntries[];
  static const uikit::NotifyMap kMap;
};

// shows CMsgWnd modally over `owner` with the two texts; returns 0 or 1.
int showMessageDialog(uikit::UiHandle owner,
                      const std::string& firstText,
                      const std::string& secondText);

// shows CNetErrWnd modally over `owner` with the two texts; returns 0 or 1.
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
