/*
 * Builds a window's control tree from its skin file when the window is created, then routes window
 * messages and control notifications to overridable methods. HandleMessage offers a message to its
 * On method, if it has one, then to HandleCustomMessage, the manager m_pm and last the base class,
 * stopping at the first that takes it. Notifications arrive in Notify and are matched against a
 * chain of maps. OnCreate registers the window with m_pm, and OnFinalMessage takes it off again.
 */
#include "uikit/window_impl_base.h"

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
constexpr auto kLayoutFailureCaption = KORVEL_SCRAMBLE("Duilib");
constexpr auto kLayoutFailureLog = KORVEL_SCRAMBLE("layout %s: %s\n");

// OnClick and OnSysCommand know the title-bar buttons by these names, so a layout has to use them
// exactly.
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
    // The box is copied under the lock and called after its release, so a box that calls
    // SetLayoutFailureBox does not deadlock.
    std::lock_guard<std::mutex> lock(g_failureLock);
    box = g_failureBox;
  }
  if (box)
    box(text, caption);
  else
    backend::ShowMessageBox(nullptr, text, caption, kMbOk | kMbIconError);
  // OnCreate relies on this call not returning, because it goes on to use the control tree.
  std::exit(1);
}

// Walks from the map of GetNotifyMap towards its bases, and the first entry that fits ends the
// search. A derived map's entry therefore hides a base entry for the same notification. Within one
// map, an entry with a control name must come before one without, which fits any sender. A message
// without a sender fits only entries that name no control.
bool CNotifyPump::LoopDispatch(TNotifyUI& msg) {
  const std::string name = msg.pSender ? msg.pSender->GetName() : std::string();
  for (const NotifyMap* map = GetNotifyMap(); map; map = map->base) {
    for (size_t i = 0; i < map->count; ++i) {
      const NotifyMapEntry& entry = map->entries[i];
      if (msg.sType != entry.type)
        continue;
      if (entry.controlName[0] != '\0' && name != entry.controlName)
        continue;
      entry.handler(this, msg);
      return true;
    }
  }
  return false;
}

const NotifyMapEntry WindowImplBase::kBaseEntries[] = {
    {"click", "", KORVEL_NOTIFY_HANDLER(WindowImplBase, OnClick)},
};
const NotifyMap WindowImplBase::kBaseMap = {nullptr, kBaseEntries, 1};

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() = default;

const NotifyMap* WindowImplBase::GetNotifyMap() const {
  return &kBaseMap;
}

void WindowImplBase::Notify(TNotifyUI& msg) {
  LoopDispatch(msg);
}

void WindowImplBase::OnClick(TNotifyUI& msg) {
  if (!msg.pSender)
    return;
  const std::string& name = msg.pSender->GetName();
  if (name == kCloseButton) {
    Close(1);
  } else if (name == kMinButton) {
    // Sent as a system command, like the two below, so that it passes through OnSysCommand, which
    // also swaps the maximize and restore buttons.
    SendUiMessage(kWmSysCommand, kScMinimize, 0);
  } else if (name == kMaxButton) {
    SendUiMessage(kWmSysCommand, kScMaximize, 0);
  } else if (name == kRestoreButton) {
    SendUiMessage(kWmSysCommand, kScRestore, 0);
  }
}

LResult WindowImplBase::MessageHandler(uint32_t,
                                       WParam,
                                       LParam,
                                       bool& handled) {
  handled = false;
  return 0;
}

std::unique_ptr<CControlUI> WindowImplBase::CreateControl(const std::string&) {
  return nullptr;
}

std::string WindowImplBase::QueryControlText(const std::string&,
                                             const std::string&) {
  return std::string();
}

LResult WindowImplBase::HandleMessage(uint32_t msg,
                                      WParam wParam,
                                      LParam lParam) {
  LResult result = 0;
  // Starts true, so an On method that leaves the flag alone has taken the message. It is false by
  // the time HandleCustomMessage gets it, so an override there must set it to claim the message.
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
  return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

LResult WindowImplBase::OnCreate(uint32_t, WParam, LParam, bool& handled) {
  handled = true;
  m_pm.Init(m_hWnd);
  m_pm.AddPreMessageFilter(this);
  const std::string file = GetSkinFile();
  CDialogBuilder builder;
  std::string error;
  std::unique_ptr<CControlUI> root =
      builder.Create(file, this, this, &m_pm, &error);
  if (!root) {
    logLine(kLayoutFailureLog.reveal().c_str(), file.c_str(), error.c_str());
    FailLayout(file);
  }
  m_pm.AttachDialog(std::move(root));
  m_pm.AddNotifier(this);
  // The layout's own size, when it gives one, replaces a default size.
  UiRect rc = backend::GetNativeWindowRect(m_hWnd);
  // Both sizes must be positive: a layout giving 800 by 0 leaves the window as it was created.
  if (m_pm.GetInitWidth() > 0 && m_pm.GetInitHeight() > 0) {
    backend::MoveNativeWindow(m_hWnd, rc.left, rc.top, m_pm.GetInitWidth(),
                              m_pm.GetInitHeight());
    rc = backend::GetNativeWindowRect(m_hWnd);
  }
  m_pm.SetClientSize(rc.width(), rc.height());
  // Comes last, so an override finds the tree attached and the size set.
  InitWindow();
  return 0;
}

LResult WindowImplBase::OnClose(uint32_t, WParam, LParam, bool& handled) {
  handled = false;
  return 0;
}

LResult WindowImplBase::OnDestroy(uint32_t, WParam, LParam, bool& handled) {
  handled = false;
  return 0;
}

// The low four bits of wParam are used by the system itself, so they are masked off before a
// command is compared: 0xF032 becomes 0xF030.
LResult WindowImplBase::OnSysCommand(uint32_t msg,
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
  // Called directly, so the system has acted before the buttons change. The message is marked as
  // handled and does not reach the default handler a second time.
  LResult result = backend::DefaultHandler(m_hWnd, msg, wParam, lParam);
  // The title-bar buttons follow the window's state.
  CControlUI* maxButton = m_pm.FindControl(kMaxButton);
  CControlUI* restoreButton = m_pm.FindControl(kRestoreButton);
  // Both buttons must exist; otherwise neither is changed, so a layout with just one of them does
  // not lose it.
  if ((wParam & 0xFFF0) == kScMaximize && maxButton && restoreButton) {
    maxButton->SetVisible(false);
    restoreButton->SetVisible(true);
  } else if ((wParam & 0xFFF0) == kScRestore && maxButton && restoreButton) {
    maxButton->SetVisible(true);
    restoreButton->SetVisible(false);
  }
  return result;
}

LResult WindowImplBase::HandleCustomMessage(uint32_t,
                                            WParam,
                                            LParam,
                                            bool& handled) {
  handled = false;
  return 0;
}

void WindowImplBase::OnFinalMessage(UiHandle) {
  m_pm.RemovePreMessageFilter(this);
  m_pm.RemoveNotifier(this);
  m_pm.ReapObjects();
  m_pm.Detach();
}

}  // namespace uikit
}  // namespace korvel
