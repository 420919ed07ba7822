// The per-window heart of the kit: owns the window's control tree, lays it
// out when the window changes size, turns mouse input into hot, pushed and
// "click" states, sends notifications to the window's notifiers and asks the
// backend to repaint. The static part hands the module instance and the
// skin resources (resources.h) to every window.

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
  virtual void Notify(Notification& msg) = 0;
};

// Sees a window's messages before the kit handles them (keyboard filter).
class MessageFilter {
 public:
  virtual ~MessageFilter() = default;
  // Sets `handled` to stop the message here.
  virtual LResult MessageHandler(uint32_t msg,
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
  static void SetInstance(void* instance);
  static void* GetInstance();
  // Resource set-up, see ResourceManager.
  static void SetResourceType(ResourceType type);
  static bool SetResourceZip(const std::string& path,
                             bool cached,
                             const std::string& password);
  static bool LoadResource(const std::string& name, const char* type);

  // Binds the manager to its window; called once the window exists.
  void Init(UiHandle window);
  UiHandle GetPaintWindow() const { return m_window; }
  // Unbinds the manager from its window once the window is gone.
  void Detach();

  // Takes the root of the control tree built from the layout.
  void AttachDialog(std::unique_ptr<Control> root);
  Control* GetRoot() const { return m_root.get(); }
  // Drops the control tree (final step of a window).
  void ReapObjects();

  Control* FindControl(const std::string& name) const;

  void AddNotifier(NotifyListener* notifier);
  void RemoveNotifier(NotifyListener* notifier);
  void AddPreMessageFilter(MessageFilter* filter);
  void RemovePreMessageFilter(MessageFilter* filter);

  // Sends a notification to every notifier, synchronously, on this thread.
  void SendNotify(Control* sender,
                  const std::string& type,
                  WParam wParam = 0,
                  LParam lParam = 0);

  // Window attributes of the layout.
  void SetInitSize(int cx, int cy) {
    m_initWidth = cx;
    m_initHeight = cy;
  }
  int GetInitWidth() const { return m_initWidth; }
  int GetInitHeight() const { return m_initHeight; }
  void SetCaptionHeight(int cy) { m_captionHeight = cy; }
  int GetCaptionHeight() const { return m_captionHeight; }
  void SetRoundCorner(int r) { m_roundCorner = r; }
  int GetRoundCorner() const { return m_roundCorner; }

  // Fonts of the layout, falling back to the resource list's.
  void AddFont(int id, const FontInfo& font) { m_fonts[id] = font; }
  const FontInfo& GetFont(int id) const;

  // Client size; lays the tree out when it changes.
  void SetClientSize(int cx, int cy);
  int GetClientWidth() const { return m_clientWidth; }
  int GetClientHeight() const { return m_clientHeight; }
  // Lays the tree out again over the whole client area.
  void NeedUpdate();
  // Repaints the whole window, or one rectangle of it.
  void Invalidate();
  void Invalidate(const UiRect& rect);
  // True when (x, y) is in the caption band and on no clickable control:
  // the window can be dragged from there.
  bool IsCaptionPoint(int x, int y) const;

  // Handles the messages the kit itself understands (size, mouse). Returns
  // true when the message was consumed; `result` is its result.
  bool MessageHandler(uint32_t msg,
                      WParam wParam,
                      LParam lParam,
                      LResult& result);
  // Runs the pre-message filters; true when one handled the message.
  bool PreMessageHandler(uint32_t msg,
                         WParam wParam,
                         LParam lParam,
                         LResult& result);

  // Mouse input in client coordinates (the backends feed these).
  void OnMouseMove(int x, int y);
  void OnMouseDown(int x, int y);
  void OnMouseUp(int x, int y);
  void OnMouseLeave();

  Control* GetHotControl() const { return m_hot; }
  // Forgets a control that is going away (hot or pushed state).
  void ForgetControl(Control* control);

 private:
  UiHandle m_window = nullptr;
  std::unique_ptr<Control> m_root;
  std::vector<NotifyListener*> m_notifiers;
  std::vector<MessageFilter*> m_filters;
  std::map<int, FontInfo> m_fonts;
  int m_initWidth = 0;
  int m_initHeight = 0;
  int m_captionHeight = 0;
  int m_roundCorner = 0;
  int m_clientWidth = 0;
  int m_clientHeight = 0;
  Control* m_hot = nullptr;
  Control* m_pushed = nullptr;
};

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_PAINT_MANAGER_H_
