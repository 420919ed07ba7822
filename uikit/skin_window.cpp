#include "uikit/skin_window.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "uikit/backend.h"

namespace korvel {
namespace uikit {

namespace {

constexpr auto kLayoutFailurePrefix = KORVEL_SCRAMBLE("加载资源文件失败：");
constexpr auto kLayoutFailureCaption = KORVEL_SCRAMBLE("界面库");
constexpr auto kLayoutFailureLog = KORVEL_SCRAMBLE("layout %s: %s\n");

constexpr char kCloseButton[] = "closebtn";
constexpr char kMinButton[] = "minbtn";
constexpr char kMaxButton[] = "maxbtn";
constexpr char kRestoreButton[] = "restorebtn";

std::mutex g_failureLock;
LayoutFailureBox g_failureBox;

}  // namespace

void SetLayoutFailureBox(LayoutFailureBox box) {
  std::lock_guard<std::mutex> lock(g_failureLock);
  g_failureBox = std::move(box);
}

void FailLayout(const std::string& file) {
  // The texts are the program's (ANSI), like every message box text.
  std::string text = utf8ToAnsi(kLayoutFailurePrefix.str()) + file;
  std::string caption = kLayoutFailureCaption.str();
  LayoutFailureBox box;
  {
    std::lock_guard<std::mutex> lock(g_failureLock);
    box = g_failureBox;
  }
  if (box)
    box(text, caption);
  else
    backend::ShowMessageBox(nullptr, text, caption, kMbOk | kMbIconError);
  std::exit(1);
}

bool NotifyPump::LoopDispatch(Notification& msg) {
  const std::string name = msg.sender ? msg.sender->GetName() : std::string();
  for (const NotifyMap* map = GetNotifyMap(); map; map = map->base) {
    for (size_t i = 0; i < map->count; ++i) {
      const NotifyMapEntry& entry = map->entries[i];
      if (msg.type != entry.type)
        continue;
      if (entry.controlName[0] != '\0' && name != entry.controlName)
        continue;
      entry.handler(this, msg);
      return true;
    }
  }
  return false;
}

const NotifyMapEntry SkinWindow::kBaseEntries[] = {
    {"click", "", KORVEL_NOTIFY_HANDLER(SkinWindow, OnClick)},
};
const NotifyMap SkinWindow::kBaseMap = {nullptr, kBaseEntries, 1};

SkinWindow::SkinWindow() = default;

SkinWindow::~SkinWindow() = default;

const NotifyMap* SkinWindow::GetNotifyMap() const {
  return &kBaseMap;
}

void SkinWindow::Notify(Notification& msg) {
  LoopDispatch(msg);
}

void SkinWindow::OnClick(Notification& msg) {
  if (!msg.sender)
    return;
  const std::string& name = msg.sender->GetName();
  if (name == kCloseButton) {
    Close(1);
  } else if (name == kMinButton) {
    SendUiMessage(kWmSysCommand, kScMinimize, 0);
  } else if (name == kMaxButton) {
    SendUiMessage(kWmSysCommand, kScMaximize, 0);
  } else if (name == kRestoreButton) {
    SendUiMessage(kWmSysCommand, kScRestore, 0);
  }
}

LResult SkinWindow::MessageHandler(uint32_t,
                                       WParam,
                                       LParam,
                                       bool& handled) {
  handled = false;
  return 0;
}

std::unique_ptr<Control> SkinWindow::CreateControl(const std::string&) {
  return nullptr;
}

std::string SkinWindow::QueryControlText(const std::string&,
                                             const std::string&) {
  return std::string();
}

LResult SkinWindow::HandleMessage(uint32_t msg,
                                      WParam wParam,
                                      LParam lParam) {
  LResult result = 0;
  bool handled = true;
  switch (msg) {
    case kWmCreate:
      result = OnCreate(msg, wParam, lParam, handled);
      break;
    case kWmClose:
      result = OnClose(msg, wParam, lParam, handled);
      break;
    case kWmDestroy:
      result = OnDestroy(msg, wParam, lParam, handled);
      break;
    case kWmSysCommand:
      result = OnSysCommand(msg, wParam, lParam, handled);
      break;
    default:
      handled = false;
      break;
  }
  if (handled)
    return result;
  result = HandleCustomMessage(msg, wParam, lParam, handled);
  if (handled)
    return result;
  if (m_pm.PreMessageHandler(msg, wParam, lParam, result))
    return result;
  if (m_pm.MessageHandler(msg, wParam, lParam, result))
    return result;
  return NativeWindow::HandleMessage(msg, wParam, lParam);
}

LResult SkinWindow::OnCreate(uint32_t, WParam, LParam, bool& handled) {
  handled = true;
  m_pm.Init(m_hWnd);
  m_pm.AddPreMessageFilter(this);
  const std::string file = GetSkinFile();
  LayoutBuilder builder;
  std::string error;
  std::unique_ptr<Control> root =
      builder.Create(file, this, this, &m_pm, &error);
  if (!root) {
    logLine(kLayoutFailureLog.reveal().c_str(), file.c_str(), error.c_str());
    FailLayout(file);
  }
  m_pm.AttachDialog(std::move(root));
  m_pm.AddNotifier(this);
  // The layout's own size, when it gives one, replaces a default size.
  UiRect rc = backend::GetNativeWindowRect(m_hWnd);
  if (m_pm.GetInitWidth() > 0 && m_pm.GetInitHeight() > 0) {
    backend::MoveNativeWindow(m_hWnd, rc.left, rc.top, m_pm.GetInitWidth(),
                              m_pm.GetInitHeight());
    rc = backend::GetNativeWindowRect(m_hWnd);
  }
  m_pm.SetClientSize(rc.width(), rc.height());
  InitWindow();
  return 0;
}

LResult SkinWindow::OnClose(uint32_t, WParam, LParam, bool& handled) {
  handled = false;
  return 0;
}

LResult SkinWindow::OnDestroy(uint32_t, WParam, LParam, bool& handled) {
  handled = false;
  return 0;
}

LResult SkinWindow::OnSysCommand(uint32_t msg,
                                     WParam wParam,
                                     LParam lParam,
                                     bool& handled) {
  // The close command becomes a close request, so every way of closing
  // passes through OnClose.
  if ((wParam & 0xFFF0) == kScClose) {
    handled = true;
    SendUiMessage(kWmClose, 0, 0);
    return 0;
  }
  handled = true;
  LResult result = backend::DefaultHandler(m_hWnd, msg, wParam, lParam);
  // The title-bar buttons follow the window's state.
  Control* maxButton = m_pm.FindControl(kMaxButton);
  Control* restoreButton = m_pm.FindControl(kRestoreButton);
  if ((wParam & 0xFFF0) == kScMaximize && maxButton && restoreButton) {
    maxButton->SetVisible(false);
    restoreButton->SetVisible(true);
  } else if ((wParam & 0xFFF0) == kScRestore && maxButton && restoreButton) {
    maxButton->SetVisible(true);
    restoreButton->SetVisible(false);
  }
  return result;
}

LResult SkinWindow::HandleCustomMessage(uint32_t,
                                            WParam,
                                            LParam,
                                            bool& handled) {
  handled = false;
  return 0;
}

void SkinWindow::OnFinalMessage(UiHandle) {
  m_pm.RemovePreMessageFilter(this);
  m_pm.RemoveNotifier(this);
  m_pm.ReapObjects();
  m_pm.Detach();
}

}  // namespace uikit
}  // namespace korvel
