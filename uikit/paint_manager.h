// The per-window heart of the kit: owns the window's control tree, lays it
// out when the window changes size, turns mouse input into hot, pushed and
// "click" states, sends notifications to the window's notifiers and asks the
// backend to repaint. The static part hands the module instance and the
// skin resources (resources.h) to every window.
//
// A layout's numbers are pixels at kBaseDpi (96). The manager knows the DPI
// its window is drawn at and lays the tree out in the window's real pixels:
// every control's rectangle (getPos), and so mouse input, is in those.
// When the DPI changes (kWmDpiChanged), the tree is laid out again at the
// new one and the window takes the rectangle the system suggests, so it
// keeps its size in layout units.

#ifndef UIKIT_PAINT_MANAGER_H_
#define UIKIT_PAINT_MANAGER_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/controls.h"
#include "uikit/resources.h"
#include "uikit/ui_types.h"

namespace korvel {
namespace uikit {

// Receives the notifications of a window's controls.
class NotifyListener {
 public:
  virtual ~NotifyListener() = default;
  virtual void notify(Notification& msg) = 0;
};

// Sees a window's messages before the kit handles them (keyboard filter).
class MessageFilter {
 public:
  virtual ~MessageFilter() = default;
  // Sets `handled` to stop the message here.
  virtual LResult messageHandler(uint32_t msg,
                                 WParam wParam,
                                 LParam lParam,
                                 bool& handled) = 0;
};

class PaintManager {
 public:
  PaintManager();
  ~PaintManager();
  PaintManager(const PaintManager&) = delete;
  PaintManager& operator=(const PaintManager&) = delete;

  // The module instance handle of the program, given before any window.
  static void setInstance(void* instance);
  static void* getInstance();
  // Resource set-up, see ResourceManager.
  static void setResourceType(ResourceType type);
  static bool setResourceZip(const std::string& path,
                             bool cached,
                             const std::string& password);
  static bool loadResource(const std::string& name, const char* type);

  // Binds the manager to its window; called once the window exists.
  void init(UiHandle window);
  UiHandle getPaintWindow() const { return window_; }
  // Unbinds the manager from its window once the window is gone.
  void detach();

  // Takes the root of the control tree built from the layout.
  void attachDialog(std::unique_ptr<Control> root);
  Control* getRoot() const { return root_.get(); }
  // Drops the control tree (final step of a window).
  void reapObjects();

  Control* findControl(const std::string& name) const;

  void addNotifier(NotifyListener* notifier);
  void removeNotifier(NotifyListener* notifier);
  void addPreMessageFilter(MessageFilter* filter);
  void removePreMessageFilter(MessageFilter* filter);

  // Sends a notification to every notifier, synchronously, on this thread.
  void sendNotify(Control* sender,
                  const std::string& type,
                  WParam wParam = 0,
                  LParam lParam = 0);

  // Window attributes of the layout.
  void setInitSize(int cx, int cy) {
    initWidth_ = cx;
    initHeight_ = cy;
  }
  int getInitWidth() const { return initWidth_; }
  int getInitHeight() const { return initHeight_; }
  void setCaptionHeight(int cy) { captionHeight_ = cy; }
  int getCaptionHeight() const { return captionHeight_; }
  void setRoundCorner(int r) { roundCorner_ = r; }

  // The DPI the window is drawn at (kBaseDpi until the manager is bound to
  // a window, which tells it). Setting another one, brought into
  // [kMinDpi, kMaxDpi], lays the tree out again.
  int getDpi() const { return dpi_; }
  void setDpi(int dpi);
  // A layout number, or rectangle, in the window's pixels.
  int scale(int value) const { return scaleByDpi(value, dpi_); }
  UiRect scale(const UiRect& rect) const { return scaleByDpi(rect, dpi_); }
  // A font size in the window's pixels (scaleFontByDpi).
  int scaleFont(int size) const { return scaleFontByDpi(size, dpi_); }

  // Fonts of the layout, falling back to the resource list's.
  void addFont(int id, const FontInfo& font) { fonts_[id] = font; }
  const FontInfo& getFont(int id) const;

  // Client size; lays the tree out when it changes.
  void setClientSize(int cx, int cy);
  // Lays the tree out again over the whole client area.
  void needUpdate();
  // Repaints the whole window, or one rectangle of it.
  void invalidate();
  void invalidate(const UiRect& rect);
  // True when (x, y) is in the caption band and on no clickable control:
  // the window can be dragged from there.
  bool isCaptionPoint(int x, int y) const;

  // Handles the messages the kit itself understands (size, DPI, mouse). Returns
  // true when the message was consumed; `result` is its result.
  bool messageHandler(uint32_t msg,
                      WParam wParam,
                      LParam lParam,
                      LResult& result);
  // Runs the pre-message filters; true when one handled the message.
  bool preMessageHandler(uint32_t msg,
                         WParam wParam,
                         LParam lParam,
                         LResult& result);

  // Mouse input in client coordinates (the backends feed these).
  void onMouseMove(int x, int y);
  void onMouseDown(int x, int y);
  void onMouseUp(int x, int y);
  void onMouseLeave();

  // Forgets a control that is going away (hot, pushed or focused).
  void forgetControl(Control* control);

  // Keyboard focus: which control of the window keys act on, or null. (The
  // window's own keyboard focus is the system's; on Windows a focused edit
  // control also has the system's focus in its native box.)
  Control* getFocus() const { return focus_; }
  // Moves the focus to `control`, or to no control with null. False, with
  // the focus unchanged, when the control cannot take the focus now.
  bool setFocus(Control* control);
  // Every control that takes the focus, in Tab order: those with a focus
  // order first (lowest first, ties in layout order), then the others in
  // layout order. Hidden and disabled ones are in the list too.
  std::vector<Control*> getFocusOrder() const;
  // Moves the focus to the next (or previous) control in Tab order that
  // can take it now, round past the end. False when none can.
  bool moveFocus(bool forward);
  // What takes the focus when the window's page shows: its default button
  // when that can take the focus now, else the first control of the page
  // in Tab order that can; null when none can. The page is the shown page
  // of the window's tab layouts (the whole window when it has none).
  Control* getDefaultFocus() const;
  // Gives the focus to getDefaultFocus(); when there is none, a focused
  // control that can still take the focus keeps it. Called when the
  // window has been built, when a tab layout shows another page and when
  // the focused control is hidden or disabled.
  void resetFocus();
  // Once the keyboard has been used in the window the focused control
  // wears the focus mark; a mouse user sees none, as on the system's own
  // dialogs.
  bool isFocusMarkShown() const { return focusMarkShown_; }
  // The area of the focus mark: a ring of the control's focus width just
  // outside it, kFocusMarkGap pixels away (so that it shows on a control
  // of its own colour); both are layout numbers, scaled by the window's
  // DPI.
  static constexpr int kFocusMarkGap = 1;
  UiRect focusMarkRect(const Control& control) const;

  // A key press (kWmKeyDown): Tab and Shift+Tab move the focus, Enter and
  // Space press the focused button or toggle the focused option (the same
  // notifications as a click), Enter in an edit presses the page's default
  // button; held keys do not press again. True when the key was used, so
  // it goes no further (arrow keys, Home and End never are: an edit
  // control's native box takes them).
  bool onKeyDown(WParam key, LParam flags);

  // Tells the window's accessibility interface that `control` changed
  // (focus: null for the window itself).
  void accessibleChanged(Control* control, AccessibleEvent event);

 private:
  UiHandle window_ = nullptr;
  std::unique_ptr<Control> root_;
  std::vector<NotifyListener*> notifiers_;
  std::vector<MessageFilter*> filters_;
  std::map<int, FontInfo> fonts_;
  int initWidth_ = 0;
  int initHeight_ = 0;
  int captionHeight_ = 0;
  int roundCorner_ = 0;
  int dpi_ = kBaseDpi;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  // The page's default button (focus order) that can take the focus now,
  // or with `anyControl` the first control of the page that can.
  Control* findPageFocus(bool anyControl) const;
  void showFocusMark();

  Control* hot_ = nullptr;
  Control* pushed_ = nullptr;
  Control* focus_ = nullptr;
  bool focusMarkShown_ = false;
};

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_PAINT_MANAGER_H_
