// The kit's control tree: every element of a skin layout becomes one of these
// controls. A control has a name, a text, visibility, an enabled state and
// the look attributes of the layout; containers place their children
// (vertical and horizontal stacks, a tab layout that shows one page); buttons
// and options send "click", options also "selectchanged" when their ticked
// state really changes; a progress control holds a value; an edit control
// holds the text the user types (the Win32 backend puts a native edit box on
// it).
//
// Texts are ANSI (the system code page), like every text of the program.
// Controls live on their window's thread; nothing here locks.

#ifndef UIKIT_CONTROLS_H_
#define UIKIT_CONTROLS_H_

#include <memory>
#include <string>
#include <vector>

#include "uikit/ui_types.h"

namespace korvel {
namespace uikit {

class PaintManager;

// Text placement flags of labels and buttons.
enum TextAlign : uint32_t {
  kAlignLeft = 0x0,
  kAlignCenter = 0x1,
  kAlignRight = 0x2,
  kAlignTop = 0x0,
  kAlignVCenter = 0x4,
  kAlignBottom = 0x8,
  kAlignWordWrap = 0x10,
};

// One image reference of a layout: a file of the skin archive and where it
// goes inside the control (empty dest = the whole control).
struct ImageRef {
  std::string file;
  UiRect dest;
  bool hasDest = false;
  bool empty() const { return file.empty(); }
};

// Parses "name.png" or "file='name.png' dest='l,t,r,b'". False on a
// malformed value.
bool ParseImageRef(const std::string& value, ImageRef* out);
// "#RRGGBB" or "#AARRGGBB" (also without '#'). False when malformed.
bool ParseColor(const std::string& value, UiColor* out);
// "l,t,r,b" of integers. False when malformed.
bool ParseRect(const std::string& value, UiRect* out);

// Base of all controls.
class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The element name of the layout this control reads ("Control", "Button").
  virtual const char* GetClass() const { return "Control"; }

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name) { m_name = name; }

  virtual std::string GetText() const { return m_text; }
  virtual void SetText(const std::string& text);

  // The control's own visibility flag.
  bool IsVisible() const { return m_visible && m_internVisible; }
  virtual void SetVisible(bool visible);
  // Visible on screen: this control and every ancestor visible.
  bool IsReallyVisible() const;
  // Used by tab layouts to hide the pages that are not selected, without
  // touching the control's own flag.
  void SetInternVisible(bool visible);

  bool IsEnabled() const { return m_enabled; }
  virtual void SetEnabled(bool enabled);
  // Enabled and every ancestor enabled.
  bool IsReallyEnabled() const;

  Control* GetParent() const { return m_parent; }
  PaintManager* GetManager() const { return m_manager; }
  virtual void SetManager(PaintManager* manager, Control* parent);

  // Applies one attribute of the layout; unknown names are ignored so that
  // skins may carry attributes for later versions. False when the value of
  // a known attribute is malformed.
  virtual bool SetAttribute(const std::string& name, const std::string& value);

  // Where the control sits in its window's client area.
  const UiRect& GetPos() const { return m_rcItem; }
  virtual void SetPos(const UiRect& rc);

  // Layout sizes: 0 means "take a share of what is left".
  int GetFixedWidth() const { return m_fixedWidth; }
  int GetFixedHeight() const { return m_fixedHeight; }
  void SetFixedWidth(int cx) { m_fixedWidth = cx; }
  void SetFixedHeight(int cy) { m_fixedHeight = cy; }
  const UiRect& GetPadding() const { return m_padding; }
  bool IsFloat() const { return m_float; }
  const UiRect& GetFloatPos() const { return m_floatPos; }

  // This control when its name matches, else the first match among its
  // children (depth first), else null. Hidden controls are found too.
  virtual Control* FindControl(const std::string& name);
  // The deepest visible control at the point, or null.
  virtual Control* FindControlAt(int x, int y);
  // The topmost visible control at the point that takes presses, or null.
  // Controls that take none (labels over a button) do not hide it.
  virtual Control* FindClickableAt(int x, int y);

  // Does what a press of the control does. False when the control cannot be
  // pressed now (hidden or disabled).
  virtual bool Activate();
  // Whether mouse presses reach this control (buttons, options, edits).
  virtual bool IsClickable() const { return false; }

  // Mouse state for drawing.
  bool IsHot() const { return m_hot; }
  bool IsPushed() const { return m_pushed; }
  void SetHot(bool hot);
  void SetPushed(bool pushed);

  // Asks the window to repaint this control.
  void Invalidate();
  // Asks the window to lay its controls out again.
  void NeedParentUpdate();

  // Look attributes, read by the drawing backend.
  UiColor bkColor = 0;
  UiColor bkColor2 = 0;  // vertical gradient end when set
  UiColor borderColor = 0;
  int borderSize = 0;
  int borderRound = 0;
  ImageRef bkImage;
  UiColor textColor = 0;
  UiColor disabledTextColor = 0;
  int font = -1;  // font id of the resource list; -1 = the default font
  uint32_t textAlign = kAlignLeft | kAlignVCenter;
  UiRect textPadding;
  bool handCursor = false;

 protected:
  std::string m_name;
  std::string m_text;
  bool m_visible = true;
  bool m_internVisible = true;
  bool m_enabled = true;
  bool m_hot = false;
  bool m_pushed = false;
  bool m_float = false;
  UiRect m_floatPos;
  int m_fixedWidth = 0;
  int m_fixedHeight = 0;
  UiRect m_padding;
  UiRect m_rcItem;
  Control* m_parent = nullptr;
  PaintManager* m_manager = nullptr;
};

// A control with children, placed by the derived layout. A plain
// "Container" stacks every child over its whole area.
class Container : public Control {
 public:
  const char* GetClass() const override { return "Container"; }

  // Takes ownership of the child.
  void Add(std::unique_ptr<Control> child);
  int GetCount() const { return static_cast<int>(m_items.size()); }
  Control* GetItemAt(int index) const;

  void SetManager(PaintManager* manager, Control* parent) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void SetPos(const UiRect& rc) override;
  Control* FindControl(const std::string& name) override;
  Control* FindControlAt(int x, int y) override;
  Control* FindClickableAt(int x, int y) override;

  const UiRect& GetInset() const { return m_inset; }

 protected:
  // The area inside the inset, where children go.
  UiRect InnerRect(const UiRect& rc) const;
  // Places floating children relative to the container's top left corner.
  void PlaceFloatingChildren(const UiRect& rc);

  std::vector<std::unique_ptr<Control>> m_items;
  UiRect m_inset;
  int m_childPadding = 0;
};

// Children from top to bottom: fixed heights first, what is left shared by
// the children without one; widths fill the row unless fixed.
class VerticalLayout : public Container {
 public:
  const char* GetClass() const override { return "VerticalLayout"; }
  void SetPos(const UiRect& rc) override;
};

// Children from left to right, the same rules across.
class HorizontalLayout : public Container {
 public:
  const char* GetClass() const override { return "HorizontalLayout"; }
  void SetPos(const UiRect& rc) override;
};

// Pages: every child fills the area, only the selected one is shown.
class TabLayout : public Container {
 public:
  const char* GetClass() const override { return "TabLayout"; }
  // Shows page `index`. False when there is no such page.
  bool SelectItem(int index);
  int GetCurSel() const { return m_curSel; }
  bool SetAttribute(const std::string& name, const std::string& value) override;
  void SetPos(const UiRect& rc) override;

 private:
  void ApplySelection();
  int m_curSel = 0;
};

// Static text.
class Label : public Control {
 public:
  const char* GetClass() const override { return "Label"; }
};

// A pressable control with hot, pushed and disabled looks; sends "click".
class Button : public Label {
 public:
  Button();
  const char* GetClass() const override { return "Button"; }
  bool SetAttribute(const std::string& name, const std::string& value) override;
  bool Activate() override;
  bool IsClickable() const override { return true; }

  UiColor hotBkColor = 0;
  UiColor pushedBkColor = 0;
  UiColor disabledBkColor = 0;
  UiColor hotTextColor = 0;
  UiColor pushedTextColor = 0;
  UiColor hotBorderColor = 0;
  ImageRef normalImage;
  ImageRef hotImage;
  ImageRef pushedImage;
  ImageRef disabledImage;
};

// A button with a ticked state. A press toggles it (an option of a group
// only ticks itself and unticks the others of its group).
class OptionControl : public Button {
 public:
  const char* GetClass() const override { return "Option"; }
  bool IsSelected() const { return m_selected; }
  // Sets the ticked state; when it really changes and `notify` is true,
  // sends "selectchanged".
  void Selected(bool selected, bool notify = true);
  bool SetAttribute(const std::string& name, const std::string& value) override;
  bool Activate() override;

  const std::string& GetGroup() const { return m_group; }

  ImageRef selectedImage;
  ImageRef selectedHotImage;
  UiColor selectedBkColor = 0;
  UiColor selectedTextColor = 0;

 private:
  bool m_selected = false;
  std::string m_group;
};

// A horizontal bar filled from min to the value.
class ProgressControl : public Label {
 public:
  const char* GetClass() const override { return "Progress"; }
  int GetValue() const { return m_value; }
  // Clamped to [min, max].
  void SetValue(int value);
  int GetMinValue() const { return m_min; }
  int GetMaxValue() const { return m_max; }
  bool SetAttribute(const std::string& name, const std::string& value) override;

  UiColor foreColor = 0;
  UiColor foreColor2 = 0;
  ImageRef foreImage;

 private:
  int m_min = 0;
  int m_max = 100;
  int m_value = 0;
};

// Text the user can type. The Win32 backend shows a native edit box over
// the control and keeps the text here in step with it.
class Edit : public Label {
 public:
  const char* GetClass() const override { return "Edit"; }
  bool IsClickable() const override { return true; }
  void SetText(const std::string& text) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;
  int GetMaxChar() const { return m_maxChar; }
  bool IsReadOnly() const { return m_readOnly; }

  // The native box behind the control (Win32), or null.
  UiHandle nativeHandle = nullptr;
  // Called by the backend when the user changed the native box's text.
  void TextChangedByUser(const std::string& text) { m_text = text; }

 private:
  int m_maxChar = 260;
  bool m_readOnly = false;
};

// A new control for a layout element name, or null for an unknown one.
std::unique_ptr<Control> CreateBuiltinControl(const std::string& element);

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_CONTROLS_H_
