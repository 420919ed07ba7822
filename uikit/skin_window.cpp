#include "uikit/skin_window.h"

#include <mutex>
#include <utility>

#include "common/exit_codes.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "common/ui_text.h"
#include "platform/process.h"
#include "uikit/backend.h"

namespace korvel {
namespace uikit {

namespace {

constexpr auto kLayoutFailurePrefix =
    KORVEL_SCRAMBLE_TEXTS("加载资源文件失败：",
                          "Failed to load the resource file: ");
constexpr auto kLayoutFailureCaption =
    KORVEL_SCRAMBLE_TEXTS("界面库", "Interface library");
constexpr auto kLayoutFailureLog = KORVEL_SCRAMBLE_FORMAT("layout %s: %s\n");

constexpr char kCloseButton[] = "closebtn";
constexpr char kMinButton[] = "minbtn";
constexpr char kMaxButton[] = "maxbtn";
constexpr char kRestoreButton[] = "restorebtn";

std::mutex g_failureLock;
LayoutFailureBox g_failureBox;

}  // namespace

void setLayoutFailureBox(LayoutFailureBox box) {
  std::lock_guard<std::mutex> lock(g_failureLock);
  g_failureBox = std::move(box);
}

void failLayout(const std::string& file) {
  // The texts are the program's (ANSI), like every message box text.
  std::string text = utf8ToAnsi(kLayoutFailurePrefix.str()) + file;
  std::string caption = utf8ToAnsi(kLayoutFailureCaption.str());
  LayoutFailureBox box;
  {
    std::lock_guard<std::mutex> lock(g_failureLock);
    box = g_failureBox;
  }
  if (box)
    box(text, caption);
  else
    backend::showMessageBox(nullptr, text, caption, kMbOk | kMbIconError);
  platform::exitProcess(kExitLayoutFailed);
}

// Walks from the most derived map to the base, and the first match ends the search. An entry with
// an empty controlName matches any sender, so a derived "click" entry without a name also hides
// onClick() and with it the title-bar buttons. A notification without a sender has an empty name
// and matches just such entries.
bool NotifyPump::loopDispatch(Notification& msg) {
  const std::string name = msg.sender ? msg.sender->getName() : std::string();
  for (const NotifyMap* map = getNotifyMap(); map; map = map->base) {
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
    {"click", "", KORVEL_NOTIFY_HANDLER(SkinWindow, onClick)},
};
// The null base ends the chain. The count must follow the number of entries, because
// loopDispatch() reads that many.
const NotifyMap SkinWindow::kBaseMap = {nullptr, kBaseEntries, 1};

SkinWindow::SkinWindow() = default;

SkinWindow::~SkinWindow() = default;

const NotifyMap* SkinWindow::getNotifyMap() const {
  return &kBaseMap;
}

void SkinWindow::notify(Notification& msg) {
  loopDispatch(msg);
}

// Minimise, maximise and restore go out as system commands, so they take the path through
// onSysCommand() that also swaps the buttons. Other names are ignored.
void SkinWindow::onClick(Notification& msg) {
  if (!msg.sender)
    return;
  const std::string& name = msg.sender->getName();
  if (name == kCloseButton) {
    close(1);
  } else if (name == kMinButton) {
    sendUiMessage(kWmSysCommand, kScMinimize, 0);
  } else if (name == kMaxButton) {
    sendUiMessage(kWmSysCommand, kScMaximize, 0);
  } else if (name == kRestoreButton) {
    sendUiMessage(kWmSysCommand, kScRestore, 0);
  }
}

LResult SkinWindow::messageHandler(uint32_t msg,
                                   WParam wParam,
                                   LParam lParam,
                                   bool& handled) {
  handled = false;
  if (msg == kWmSysKeyDown && wParam == kKeyF4 && (lParam & kKeyAltBit)) {
    handled = true;
    pressCloseButton();
  } else if (msg == kWmKeyDown && wParam == kKeyEscape) {
    handled = true;
    if (isModal() && (lParam & kKeyRepeatBit) == 0)
      pressCloseButton();
  }
  return 0;
}

void SkinWindow::pressCloseButton() {
  // The press goes the way of a click, so a window that closes on it
  // reports its closing as it always does; the close itself is posted, so
  // the window is still there when this returns.
  Control* button = paintManager_.findControl(kCloseButton);
  if (button && button->isClickable() && button->activate())
    return;
  postUiMessage(kWmSysCommand, kScClose, 0);
}

std::unique_ptr<Control> SkinWindow::createControl(const std::string&) {
  return nullptr;
}

std::string SkinWindow::queryControlText(const std::string&,
                                         const std::string&) {
  return std::string();
}

// A size message shows the whole way when nothing is overridden: no case, custom handler or filter
// takes it, the paint manager lays out but returns false, and NativeWindow gets it last.
LResult SkinWindow::handleMessage(uint32_t msg, WParam wParam, LParam lParam) {
  LResult result = 0;
  // Set before the switch because a case handler may clear it. onClose() and onDestroy() do, so
  // those messages go on to the later layers.
  bool handled = true;
  switch (msg) {
    case kWmCreate:
      result = onCreate(msg, wParam, lParam, handled);
      break;
    case kWmClose:
      result = onClose(msg, wParam, lParam, handled);
      break;
    case kWmDestroy:
      result = onDestroy(msg, wParam, lParam, handled);
      break;
    case kWmSysCommand:
      result = onSysCommand(msg, wParam, lParam, handled);
      break;
    default:
      handled = false;
      break;
  }
  if (handled)
    return result;
  result = handleCustomMessage(msg, wParam, lParam, handled);
  if (handled)
    return result;
  if (paintManager_.preMessageHandler(msg, wParam, lParam, result))
    return result;
  if (paintManager_.messageHandler(msg, wParam, lParam, result))
    return result;
  return NativeWindow::handleMessage(msg, wParam, lParam);
}

LResult SkinWindow::onCreate(uint32_t, WParam, LParam, bool& handled) {
  handled = true;
  paintManager_.init(hwnd_);
  paintManager_.addPreMessageFilter(this);
  const std::string file = getSkinFile();
  LayoutBuilder builder;
  std::string error;
  std::unique_ptr<Control> root =
      builder.create(file, this, this, &paintManager_, &error);
  if (!root) {
    logLine(kLayoutFailureLog, file.c_str(), error.c_str());
    failLayout(file);
  }
  paintManager_.attachDialog(std::move(root));
  paintManager_.addNotifier(this);
  // The layout's own size, when it gives one, replaces a default size; a
  // size asked of create() is in layout units too. Either becomes the
  // window's pixels at its DPI.
  UiRect rc = backend::getNativeWindowRect(hwnd_);
  int cx = paintManager_.getInitWidth();
  int cy = paintManager_.getInitHeight();
  const bool layoutSize = cx > 0 && cy > 0;
  if (!layoutSize) {
    cx = requestedWidth_;
    cy = requestedHeight_;
  }
  if (layoutSize || (cx > 0 && cy > 0 && paintManager_.getDpi() != kBaseDpi)) {
    backend::moveNativeWindow(hwnd_, rc.left, rc.top, paintManager_.scale(cx),
                              paintManager_.scale(cy));
    rc = backend::getNativeWindowRect(hwnd_);
  }
  paintManager_.setClientSize(rc.width(), rc.height());
  initWindow();
  // The first page shows with the states initWindow gave it.
  paintManager_.resetFocus();
  return 0;
}

// Leaves the close request to the later layers; an override that sets handled stops it before
// NativeWindow sees it.
LResult SkinWindow::onClose(uint32_t, WParam, LParam, bool& handled) {
  handled = false;
  return 0;
}

LResult SkinWindow::onDestroy(uint32_t, WParam, LParam, bool& handled) {
  handled = false;
  return 0;
}

// Windows uses the low four bits of a system command for itself, hence the mask: 0xF032 from a
// double-clicked caption becomes 0xF030, maximise.
LResult SkinWindow::onSysCommand(uint32_t msg,
                                 WParam wParam,
                                 LParam lParam,
                                 bool& handled) {
  // The close command becomes a close request, so every way of closing
  // passes through onClose.
  if ((wParam & 0xFFF0) == kScClose) {
    handled = true;
    sendUiMessage(kWmClose, 0, 0);
    return 0;
  }
  handled = true;
  LResult result = backend::defaultHandler(hwnd_, msg, wParam, lParam);
  // The title-bar buttons follow the window's state.
  Control* maxButton = paintManager_.findControl(kMaxButton);
  // The swap needs both buttons, so a layout with just one of them keeps it visible.
  Control* restoreButton = paintManager_.findControl(kRestoreButton);
  if ((wParam & 0xFFF0) == kScMaximize && maxButton && restoreButton) {
    maxButton->setVisible(false);
    restoreButton->setVisible(true);
  } else if ((wParam & 0xFFF0) == kScRestore && maxButton && restoreButton) {
    maxButton->setVisible(true);
    restoreButton->setVisible(false);
  }
  return result;
}

LResult SkinWindow::handleCustomMessage(uint32_t,
                                        WParam,
                                        LParam,
                                        bool& handled) {
  handled = false;
  return 0;
}

// The window unregisters first, so it gets no notifications while the tree goes down.
// reapObjects() has to come before detach(): with window_ already null it would skip
// backend::beforeReap().
void SkinWindow::onFinalMessage(UiHandle) {
  paintManager_.removePreMessageFilter(this);
  paintManager_.removeNotifier(this);
  paintManager_.reapObjects();
  paintManager_.detach();
}

}  // namespace uikit
}  // namespace korvel
