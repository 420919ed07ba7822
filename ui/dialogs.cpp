/*
 * Builds the two modal dialogs on one shared base and runs each through a single template that
 * creates, fills, shows and lets go of it. A click travels from the notification map in SkinDialog
 * to the virtual onClick of the concrete dialog, which compares the sender with the buttons looked
 * up in initWindow and closes with 0 or 1. That number comes back through showModal and runDialog
 * to the caller. The dialogs live on the heap and end themselves in onFinalMessage, so the order
 * create, set texts, showModal matters.
 */
#include "ui/dialogs.h"

#include <memory>
#include <utility>

#include "common/scrambled_text.h"
#include "common/text.h"

namespace korvel {

namespace {

constexpr auto kMsgWndClass = KORVEL_SCRAMBLE("KorvelMsgWnd");
constexpr auto kMsgWndTitle = KORVEL_SCRAMBLE("Korvel");
constexpr auto kMsgWndLayout = KORVEL_SCRAMBLE("msg_wnd.xml");
constexpr auto kMsgFirstButton = KORVEL_SCRAMBLE("cancelBtn");
constexpr auto kMsgSecondButton = KORVEL_SCRAMBLE("okBtn");

constexpr auto kNetErrWndClass = KORVEL_SCRAMBLE("KorvelNetErrWnd");
constexpr auto kNetErrWndTitle = KORVEL_SCRAMBLE("Korvel");
constexpr auto kNetErrWndLayout = KORVEL_SCRAMBLE("net_err_wnd.xml");
// Same control name as kMsgSecondButton, but looked up in the other layout; both buttons answer 1.
constexpr auto kNetErrButton = KORVEL_SCRAMBLE("okBtn");

// The text controls of both dialogs.
constexpr auto kTitleText = KORVEL_SCRAMBLE("titleText");
constexpr auto kMessageText = KORVEL_SCRAMBLE("messageText");

void setNamedText(uikit::SkinWindow& dialog,
                  const std::string& controlName,
                  const std::string& text) {
  if (text.empty())
    return;
  if (uikit::Control* control = dialog.findControl(controlName))
    control->setText(text);
}

// The dialog's window style: pop-up, clip-children, tool window, default
// position and size (the layout gives the size).
template <typename Dialog>
int runDialog(uikit::UiHandle owner,
              const std::string& title,
              const std::string& firstText,
              const std::string& secondText) {
  // The dialog deletes itself when its window is gone.
  auto* dialog = new Dialog();
  if (!dialog->create(owner, title, uikit::kWsPopup | uikit::kWsClipChildren,
                      uikit::kWsExToolWindow)) {
    delete dialog;
    // The same 0 as a dialog closed without a button, so a caller cannot tell a failed creation
    // from a dismissal.
    return 0;
  }
  dialog->centerWindow();
  dialog->setTitleText(firstText);
  dialog->setMessageText(secondText);
  // Last use of `dialog`: once the window is gone, onFinalMessage has deleted the object, so
  // nothing after showModal may touch it.
  return static_cast<int>(dialog->showModal());
}

}  // namespace

// SkinDialog

const uikit::NotifyMapEntry SkinDialog::kEntries[] = {
    {"click", "", KORVEL_NOTIFY_HANDLER(SkinDialog, onClick)},
};
// The 1 is the number of rows in kEntries and must grow with that table.
const uikit::NotifyMap SkinDialog::kMap = {&SkinWindow::kBaseMap, kEntries, 1};

SkinDialog::SkinDialog(std::string className, std::string layoutFile)
    : className_(std::move(className)), layoutFile_(std::move(layoutFile)) {}

const uikit::NotifyMap* SkinDialog::getNotifyMap() const {
  return &kMap;
}

std::string SkinDialog::getWindowClassName() const {
  return className_;
}

std::string SkinDialog::getSkinFile() {
  return layoutFile_;
}

// The base class goes first because it still needs the living object. `delete this` must stay the
// last statement, and it requires every SkinDialog to be created with new.
void SkinDialog::onFinalMessage(uikit::UiHandle hWnd) {
  SkinWindow::onFinalMessage(hWnd);
  delete this;
}

uikit::LResult SkinDialog::onSysCommand(uint32_t,
                                        uikit::WParam,
                                        uikit::LParam,
                                        bool& handled) {
  handled = false;
  return 0;
}

void SkinDialog::setTitleText(const std::string& text) {
  setNamedText(*this, kTitleText.str(), text);
}

void SkinDialog::setMessageText(const std::string& text) {
  setNamedText(*this, kMessageText.str(), text);
}

// CMsgWnd

CMsgWnd::CMsgWnd() : SkinDialog(kMsgWndClass.str(), kMsgWndLayout.str()) {}

void CMsgWnd::initWindow() {
  firstButton = findControl(kMsgFirstButton.str());
  secondButton = findControl(kMsgSecondButton.str());
}

void CMsgWnd::onClick(uikit::Notification& msg) {
  // Without this check, a null sender would equal a button pointer that is still null and close
  // the dialog with 0.
  if (msg.sender == nullptr)
    return;
  if (msg.sender == firstButton)
    close(0);
  else if (msg.sender == secondButton)
    close(1);
}

// CNetErrWnd

CNetErrWnd::CNetErrWnd()
    : SkinDialog(kNetErrWndClass.str(), kNetErrWndLayout.str()) {}

void CNetErrWnd::initWindow() {
  okButton = findControl(kNetErrButton.str());
}

void CNetErrWnd::onClick(uikit::Notification& msg) {
  if (msg.sender != nullptr && msg.sender == okButton)
    close(1);
}

// The dialogs

int showMessageDialog(uikit::UiHandle owner,
                      const std::string& firstText,
                      const std::string& secondText) {
  return runDialog<CMsgWnd>(owner, kMsgWndTitle.str(), firstText, secondText);
}

int showNetErrorDialog(uikit::UiHandle owner,
                       const std::string& firstText,
                       const std::string& secondText) {
  int result = 0;
  auto show = [&] {
    result = runDialog<CNetErrWnd>(owner, kNetErrWndTitle.str(), firstText,
                                   secondText);
  };
  // With no owner there is no window whose thread could be used, so the dialog runs on the calling
  // thread.
  if (owner == nullptr) {
    show();
    return result;
  }
  // On the owner's thread: at once there, otherwise the caller waits.
  if (!uikit::runOnWindowThread(owner, show, true))
    return 0;
  // The lambda writes `result` by reference; this works because the `true` above makes the call
  // wait until the dialog has ended.
  return result;
}

std::string msgWndClassName() {
  return kMsgWndClass.str();
}

std::string netErrWndClassName() {
  return kNetErrWndClass.str();
}

}  // namespace korvel
