// The base of every skinned window of the program. On creation it strips
// the system caption, builds the control tree from the window's layout file
// in the skin and attaches it, then calls initWindow. It routes the window's
// messages to overridable slots and its controls' notifications through
// notification maps: tables that bind a notification type and a control
// name (empty = any) to a handler, each chaining to its base class's map.
// The base map handles "click" by control name: "closebtn" closes the
// window with result 1, "minbtn" minimises, "maxbtn" maximises,
// "restorebtn" restores. Once the window is built its page's default
// button takes the keyboard focus (paint_manager.h has the keys).
//
// A layout that cannot be built is fatal: a message box says
// "加载资源文件失败：" and the layout file name (caption "界面库", error
// icon) and the process ends with exit code 1.

#ifndef UIKIT_SKIN_WINDOW_H_
#define UIKIT_SKIN_WINDOW_H_

#include <functional>
#include <memory>
#include <string>

#include "uikit/layout_builder.h"
#include "uikit/paint_manager.h"
#include "uikit/window.h"

namespace korvel {
namespace uikit {

class NotifyPump;

// One entry of a notification map.
struct NotifyMapEntry {
  const char* type;         // "click", "selectchanged"...
  const char* controlName;  // "" for any control
  void (*handler)(NotifyPump* pump, Notification& msg);
};

// A notification map: its entries and the map of the base class.
struct NotifyMap {
  const NotifyMap* base;
  const NotifyMapEntry* entries;
  size_t count;
};

// Binds a member function of `Class` as a map entry's handler.
#define KORVEL_NOTIFY_HANDLER(Class, method)                                  \
  [](::korvel::uikit::NotifyPump* pump, ::korvel::uikit::Notification& msg) { \
    static_cast<Class*>(pump)->method(msg);                                   \
  }

// Dispatches notifications through the notification maps.
class NotifyPump {
 public:
  virtual ~NotifyPump() = default;
  // The most derived map; each map chains to its base.
  virtual const NotifyMap* getNotifyMap() const { return nullptr; }
  // Runs the first entry, walking from the most derived map to the base,
  // whose type matches and whose name is empty or the sender's. True when
  // one ran.
  bool loopDispatch(Notification& msg);
};

class SkinWindow : public NativeWindow,
                   public NotifyPump,
                   public NotifyListener,
                   public MessageFilter,
                   public LayoutBuilderCallback,
                   public ControlTextQuery {
 public:
  SkinWindow();
  ~SkinWindow() override;

  PaintManager& getPaintManager() { return paintManager_; }

  // Notifications go through the maps.
  void notify(Notification& msg) override;
  const NotifyMap* getNotifyMap() const override;

  // The base map's "click" handler.
  virtual void onClick(Notification& msg);

  // Keyboard filter: the window's own keys. Alt+F4 presses the window's
  // "closebtn" as a click would (a window without one, or with one that
  // cannot be pressed, gets the system's close command); Esc does the same
  // in a dialog (a window in the modal loop) and nothing elsewhere, so
  // closing the main window stays a deliberate act.
  LResult messageHandler(uint32_t msg,
                         WParam wParam,
                         LParam lParam,
                         bool& handled) override;
  std::unique_ptr<Control> createControl(const std::string& element) override;
  std::string queryControlText(const std::string& text,
                               const std::string& controlName) override;

  // Finds a control of the tree by name, or null.
  Control* findControl(const std::string& name) const {
    return paintManager_.findControl(name);
  }

 protected:
  // The layout file name inside the skin.
  virtual std::string getSkinFile() = 0;
  // Called once the layout is built and attached.
  virtual void initWindow() {}

  LResult handleMessage(uint32_t msg, WParam wParam, LParam lParam) override;
  void onFinalMessage(UiHandle hWnd) override;

  virtual LResult onCreate(uint32_t msg,
                           WParam wParam,
                           LParam lParam,
                           bool& handled);
  virtual LResult onClose(uint32_t msg,
                          WParam wParam,
                          LParam lParam,
                          bool& handled);
  virtual LResult onDestroy(uint32_t msg,
                            WParam wParam,
                            LParam lParam,
                            bool& handled);
  virtual LResult onSysCommand(uint32_t msg,
                               WParam wParam,
                               LParam lParam,
                               bool& handled);
  // Messages the kit routes nowhere else; unhandled by default.
  virtual LResult handleCustomMessage(uint32_t msg,
                                      WParam wParam,
                                      LParam lParam,
                                      bool& handled);

  // What Alt+F4 does, and Esc in a dialog.
  void pressCloseButton();

  PaintManager paintManager_;

  // The base map, for derived maps to chain to.
  static const NotifyMapEntry kBaseEntries[];
  static const NotifyMap kBaseMap;
};

// What the kit does when a layout cannot be built: by default a message box
// (text, caption "界面库", error icon) and the end of the process with
// kExitLayoutFailed (1). Tests replace the box to observe it; the exit stays.
using LayoutFailureBox =
    std::function<void(const std::string& text, const std::string& caption)>;
void setLayoutFailureBox(LayoutFailureBox box);
// Shows the failure box for `file` and ends the process with
// kExitLayoutFailed.
[[noreturn]] void failLayout(const std::string& file);

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_SKIN_WINDOW_H_
