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
bool parseImageRef(const std::string& value, ImageRef* out);
// "#RRGGBB" or "#AARRGGBB" (also without '#'). False when malformed.
bool parseColor(const std::string& value, UiColor* out);
// "l,t,r,b" of integers. False when malformed.
bool parseRect(const std::string& value, UiRect* out);

// Base of all controls.
class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& getName() const { return name_; }

  virtual std::string getText() const { return text_; }
  virtual void setText(const std::string& text);

  // The control's own visibility flag.
  bool isVisible() const { return visible_ && internVisible_; }
  virtual void setVisible(bool visible);
  // Visible on screen: this control and every ancestor visible.
  bool isReallyVisible() const;
  // Used by tab layouts to hide the pages that are not selected, without
  // touching the control's own flag.
  void setInternVisible(bool visible);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  // Enabled and every ancestor enabled.
  bool isReallyEnabled() const;

  virtual void setManager(PaintManager* manager, Control* parent);
  Control* getParent() const { return parent_; }

  // Applies one attribute of the layout; unknown names are ignored so that
  // skins may carry attributes for later versions. False when the value of
  // a known attribute is malformed.
  virtual bool setAttribute(const std::string& name, const std::string& value);

  // Where the control sits in its window's client area, in its pixels.
  const UiRect& getPos() const { return rect_; }
  virtual void setPos(const UiRect& rc);

  // Layout sizes, in layout units (pixels at kBaseDpi): 0 means "take a
  // share of what is left". Containers place their children in the
  // window's pixels, these scaled by its DPI.
  int getFixedWidth() const { return fixedWidth_; }
  int getFixedHeight() const { return fixedHeight_; }
  const UiRect& getPadding() const { return padding_; }
  bool isFloat() const { return float_; }
  const UiRect& getFloatPos() const { return floatPos_; }

  // This control when its name matches, else the first match among its
  // children (depth first), else null. Hidden controls are found too.
  virtual Control* findControl(const std::string& name);
  // The deepest visible control at the point, or null.
  virtual Control* findControlAt(int x, int y);
  // The topmost visible control at the point that takes presses, or null.
  // Controls that take none (labels over a button) do not hide it.
  virtual Control* findClickableAt(int x, int y);

  // Does what a press of the control does. False when the control cannot be
  // pressed now (hidden or disabled).
  virtual bool activate();
  // Whether mouse presses reach this control (buttons, options, edits).
  virtual bool isClickable() const { return false; }

  // Whether the control takes the keyboard focus: buttons, options and
  // edits do, other controls do not, unless the layout's "focusable" says
  // otherwise.
  bool takesFocus() const { return focusable_; }
  // Takes the focus and can take it now: visible on screen and enabled.
  bool canTakeFocusNow() const;
  // The layout's "focusorder": controls with one (1 or more) come first in
  // the Tab order, lowest first; 0 = in layout order after them.
  int getFocusOrder() const { return focusOrder_; }

  // What a screen reader is told of the control (ui_types.h). The name is
  // the layout's "accname" when it gives one (image buttons, fields), else
  // the text; the value is empty but for progress (its percentage) and
  // edits (their text).
  virtual AccessibleRole getAccessibleRole() const {
    return AccessibleRole::kNone;
  }
  virtual std::string getAccessibleName() const;
  virtual std::string getAccessibleValue() const { return std::string(); }

  // The focus mark's look: the layout's "focuscolor" and "focuswidth", or
  // the kit's defaults. The mark is a ring just outside the control.
  UiColor getFocusColor() const;
  int getFocusWidth() const;

  // Mouse state for drawing.
  bool isHot() const { return hot_; }
  bool isPushed() const { return pushed_; }
  void setHot(bool hot);
  void setPushed(bool pushed);

  // Asks the window to repaint this control.
  void invalidate();
  // Asks the window to lay its controls out again.
  void needParentUpdate();

  // Look attributes, read by the drawing backend. Sizes, radii, paddings
  // and image places are in layout units; the backend scales them by the
  // window's DPI.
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
  UiColor focusColor = 0;
  int focusWidth = 0;

 protected:
  // A layout number, or rectangle, in the window's pixels (unscaled while
  // the control belongs to no window).
  int scaled(int value) const;
  UiRect scaled(const UiRect& rect) const;
  // Tells the window's accessibility interface of a change of this control.
  void accessibleChanged(AccessibleEvent event);

  std::string name_;
  std::string text_;
  std::string accessibleName_;
  bool focusable_ = false;
  int focusOrder_ = 0;
  bool visible_ = true;
  bool internVisible_ = true;
  bool enabled_ = true;
  bool hot_ = false;
  bool pushed_ = false;
  bool float_ = false;
  UiRect floatPos_;
  int fixedWidth_ = 0;
  int fixedHeight_ = 0;
  UiRect padding_;
  UiRect rect_;
  Control* parent_ = nullptr;
  PaintManager* manager_ = nullptr;
};

// A control with children, placed by the derived layout. A plain
// "Container" stacks every child over its whole area.
class Container : public Control {
 public:
  // Takes ownership of the child.
  void add(std::unique_ptr<Control> child);
  int getCount() const { return static_cast<int>(items_.size()); }
  Control* getItemAt(int index) const;

  void setManager(PaintManager* manager, Control* parent) override;
  bool setAttribute(const std::string& name, const std::string& value) override;
  void setPos(const UiRect& rc) override;
  Control* findControl(const std::string& name) override;
  Control* findControlAt(int x, int y) override;
  Control* findClickableAt(int x, int y) override;

 protected:
  // The area inside the inset, where children go.
  UiRect innerRect(const UiRect& rc) const;
  // Places floating children relative to the container's top left corner.
  void placeFloatingChildren(const UiRect& rc);

  std::vector<std::unique_ptr<Control>> items_;
  UiRect inset_;
  int childPadding_ = 0;
};

// Children from top to bottom: fixed heights first, what is left shared by
// the children without one; widths fill the row unless fixed.
class VerticalLayout : public Container {
 public:
  void setPos(const UiRect& rc) override;
};

// Children from left to right, the same rules across.
class HorizontalLayout : public Container {
 public:
  void setPos(const UiRect& rc) override;
};

// Pages: every child fills the area, only the selected one is shown.
class TabLayout : public Container {
 public:
  // Shows page `index`. False when there is no such page.
  bool selectItem(int index);
  int getCurSel() const { return selectedIndex_; }
  bool setAttribute(const std::string& name, const std::string& value) override;
  void setPos(const UiRect& rc) override;

 private:
  void applySelection();
  int selectedIndex_ = 0;
};

// Static text.
class Label : public Control {
 public:
  AccessibleRole getAccessibleRole() const override {
    return AccessibleRole::kStaticText;
  }
};

// A pressable control with hot, pushed and disabled looks; sends "click".
class Button : public Label {
 public:
  Button();
  bool setAttribute(const std::string& name, const std::string& value) override;
  bool activate() override;
  bool isClickable() const override { return true; }
  AccessibleRole getAccessibleRole() const override;

  // The layout's "default": the button that takes the focus when its page
  // shows, and that Enter presses from the page's edit.
  bool isDefault() const { return default_; }
  // The layout's role="link": a button that opens a page, as screen
  // readers should announce it.
  bool isLink() const { return link_; }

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

 private:
  bool default_ = false;
  bool link_ = false;
};

// A button with a ticked state. A press toggles it (an option of a group
// only ticks itself and unticks the others of its group).
class OptionControl : public Button {
 public:
  bool isSelected() const { return selected_; }
  // Sets the ticked state; when it really changes and `notify` is true,
  // sends "selectchanged".
  void selected(bool selected, bool notify = true);
  bool setAttribute(const std::string& name, const std::string& value) override;
  bool activate() override;
  AccessibleRole getAccessibleRole() const override;

  ImageRef selectedImage;
  ImageRef selectedHotImage;
  UiColor selectedBkColor = 0;
  UiColor selectedTextColor = 0;

 private:
  bool selected_ = false;
  std::string group_;
};

// A horizontal bar filled from min to the value.
class ProgressControl : public Label {
 public:
  int getValue() const { return value_; }
  // Clamped to [min, max].
  void setValue(int value);
  int getMinValue() const { return min_; }
  int getMaxValue() const { return max_; }
  bool setAttribute(const std::string& name, const std::string& value) override;
  AccessibleRole getAccessibleRole() const override {
    return AccessibleRole::kProgressBar;
  }
  // The share of the range filled, "42%".
  std::string getAccessibleValue() const override;

  UiColor foreColor = 0;
  UiColor foreColor2 = 0;
  ImageRef foreImage;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
};

// Text the user can type. The Win32 backend shows a native edit box over
// the control and keeps the text here in step with it.
class Edit : public Label {
 public:
  Edit();
  bool isClickable() const override { return true; }
  void setText(const std::string& text) override;
  bool setAttribute(const std::string& name, const std::string& value) override;
  AccessibleRole getAccessibleRole() const override {
    return AccessibleRole::kEditableText;
  }
  // The text is the edit's value; its name is only the layout's "accname".
  std::string getAccessibleName() const override { return accessibleName_; }
  std::string getAccessibleValue() const override { return text_; }
  int getMaxChar() const { return maxChar_; }
  bool isReadOnly() const { return readOnly_; }

  // The native box behind the control (Win32), or null.
  UiHandle nativeHandle = nullptr;
  // Called by the backend when the user changed the native box's text.
  void textChangedByUser(const std::string& text) { text_ = text; }

 private:
  int maxChar_ = 260;
  bool readOnly_ = false;
};

// A new control for a layout element name, or null for an unknown one.
std::unique_ptr<Control> createBuiltinControl(const std::string& element);

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_CONTROLS_H_
