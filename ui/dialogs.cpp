#include "ui/dialogs.h"

#include <memory>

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
constexpr auto kNetErrButton = KORVEL_SCRAMBLE("okBtn");

// The text controls of both dialogs.
constexpr auto kTitleText = KORVEL_SCRAMBLE("titleText");
constexpr auto kMessageText = KORVEL_SCRAMBLE("messageText");

void setNamedText(uikit::SkinWindow& dialog,
                  const std::string& controlName,
                  const std::string& text) {
  if (text.empty())
    return;
  if (uikit::Control* control = dialog.FindControl(controlName))
    control->SetText(text);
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
  if (!dialog->Create(owner, title, uikit::kWsPopup | uikit::kWsClipChildren,
                      uikit::kWsExToolWindow)) {
    delete dialog;
    return 0;
  }
  dialog->CenterWindow();
  dialog->setTitleText(firstText);
  dialog->setMessageText(secondText);
  return static_cast<int>(dialog->ShowModal());
}

}  // namespace

// CMsgWnd

const uikit::NotifyMapEntry CMsgWnd::kEntries[] = {
    {"click", "", KORVEL_NOTIFY_HANDLER(CMsgWnd, OnClick)},
};
const uikit::NotifyMap CMsgWnd::kMap = {&SkinWindow::kBaseMap, kEntries, 1};

CMsgWnd::CMsgWnd() = default;

const uikit::NotifyMap* CMsgWnd::GetNotifyMap() const {
  return &kMap;
}

std::string CMsgWnd::GetWindowClassName() const {
  return kMsgWndClass.str();
}

std::string CMsgWnd::GetSkinFile() {
  return kMsgWndLayout.str();
}

void CMsgWnd::OnFinalMessage(uikit::UiHandle hWnd) {
  SkinWindow::OnFinalMessage(hWnd);
  delete this;
}

void CMsgWnd::InitWindow() {
  firstButton = FindControl(kMsgFirstButton.str());
  secondButton = FindControl(kMsgSecondButton.str());
}

void CMsgWnd::OnClick(uikit::Notification& msg) {
  if (msg.sender == nullptr)
    return;
  if (msg.sender == firstButton)
    Close(0);
  else if (msg.sender == secondButton)
    Close(1);
}

uikit::LResult CMsgWnd::OnSysCommand(uint32_t,
                                     uikit::WParam,
                                     uikit::LParam,
                                     bool& handled) {
  handled = false;
  return 0;
}

void CMsgWnd::setTitleText(const std::string& text) {
  setNamedText(*this, kTitleText.str(), text);
}

void CMsgWnd::setMessageText(const std::string& text) {
  setNamedText(*this, kMessageText.str(), text);
}

// CNetErrWnd

const uikit::NotifyMapEntry CNetErrWnd::kEntries[] = {
    {"click", "", KORVEL_NOTIFY_HANDLER(CNetErrWnd, OnClick)},
};
const uikit::NotifyMap CNetErrWnd::kMap = {&SkinWindow::kBaseMap, kEntries,
                                           1};

CNetErrWnd::CNetErrWnd() = default;

const uikit::NotifyMap* CNetErrWnd::GetNotifyMap() const {
  return &kMap;
}

std::string CNetErrWnd::GetWindowClassName() const {
  return kNetErrWndClass.str();
}

std::string CNetErrWnd::GetSkinFile() {
  return kNetErrWndLayout.str();
}

void CNetErrWnd::OnFinalMessage(uikit::UiHandle hWnd) {
  SkinWindow::OnFinalMessage(hWnd);
  delete this;
}

void CNetErrWnd::InitWindow() {
  okButton = FindControl(kNetErrButton.str());
}

void CNetErrWnd::OnClick(uikit::Notification& msg) {
  if (msg.sender != nullptr && msg.sender == okButton)
    Close(1);
}

uikit::LResult CNetErrWnd::OnSysCommand(uint32_t,
                                        uikit::WParam,
                                        uikit::LParam,
                                        bool& handled) {
  handled = false;
  return 0;
}

void CNetErrWnd::setTitleText(const std::string& text) {
  setNamedText(*this, kTitleText.str(), text);
}

void CNetErrWnd::setMessageText(const std::string& text) {
  setNamedText(*this, kMessageText.str(), text);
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
  if (owner == nullptr) {
    show();
    return result;
  }
  // On the owner's thread: at once there, otherwise the caller waits.
  if (!uikit::RunOnWindowThread(owner, show, true))
    return 0;
  return result;
}

std::string msgWndClassName() {
  return kMsgWndClass.str();
}

std::string netErrWndClassName() {
  return kNetErrWndClass.str();
}

}  // namespace korvel
