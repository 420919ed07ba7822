/*
 * Implements the kit's control tree: text attributes fill in a control's fields, containers own
 * their children and hand rectangles down to them, and point and name lookups walk the same tree.
 * Lengths are stored unscaled and multiplied by the manager's scale only while laying out. Setters
 * compare with the current state first, then ask the paint manager for a redraw or a new layout
 * and report accessibility changes; setAttribute writes the fields silently. The manager pointer
 * is shared by a whole subtree and may be null, in which case controls keep their state but notify
 * nobody. A press goes through activate(), where each class adds its effect after its base class
 * has agreed.
 */
#include "uikit/controls.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "uikit/paint_manager.h"
#include "uikit/resources.h"

namespace korvel {
namespace uikit {

namespace {

// The focus mark when the layout gives no look of its own: a ring two
// pixels wide in a dark grey that stands out on light and coloured
// backgrounds alike.
constexpr UiColor kDefaultFocusColor = 0xFF1F2329;
constexpr int kDefaultFocusWidth = 2;
// Wider rings would cover the controls beside the focused one.
constexpr int kMaxFocusWidth = 8;

// Every number of a layout (sizes, margins, positions, ids, ranges) lies
// within this: far past any screen, and small enough that the few of them
// added up to place one control cannot overflow.
constexpr long kLayoutNumberLimit = 1000000;

// Laid-out rectangles stay within this many pixels of the window's origin.
// A stack of many children would otherwise run past the range of int; kept
// within it, a rectangle's width, and a child placed inside it with a few
// layout numbers added, stay far within int.
constexpr int64_t kCoordinateLimit = int64_t{1} << 24;

// Narrows a 64-bit position to int by clamping, not wrapping: 20000000 becomes 16777216. Stack
// layouts keep their running position in 64 bits and pass each edge through here.
int coordinate(int64_t value) {
  return static_cast<int>(
      std::clamp(value, -kCoordinateLimit, kCoordinateLimit));
}

// Accepts a whole decimal number and nothing after it, so "12px" and "" fail. On failure *out
// keeps its old value, which lets setAttribute parse straight into a field without losing its
// default.
bool parseInt(const std::string& value, int* out) {
  if (value.empty())
    return false;
  char* end = nullptr;
  // errno need not be looked at: on overflow strtol returns LONG_MAX or LONG_MIN, and both lie
  // outside the layout limit tested next.
  long v = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != '\0' || v < -kLayoutNumberLimit ||
      v > kLayoutNumberLimit)
    return false;
  *out = static_cast<int>(v);
  return true;
}

// Only these four spellings count, in lower case; other text fails and leaves *out as it was.
bool parseBool(const std::string& value, bool* out) {
  if (value == "true" || value == "1") {
    *out = true;
    return true;
  }
  if (value == "false" || value == "0") {
    *out = false;
    return true;
  }
  return false;
}

// Bits 0-1 hold the horizontal choice and bits 2-3 the vertical one, so each branch clears just
// its own pair. The attribute name is not passed in: "align" and "valign" accept the same words,
// and the word decides the axis.
bool parseAlign(const std::string& value, uint32_t* align) {
  // Keeps the other axis: "align" is horizontal, "valign" vertical.
  if (value == "left")
    *align = (*align & ~0x3u) | kAlignLeft;
  else if (value == "center")
    *align = (*align & ~0x3u) | kAlignCenter;
  else if (value == "right")
    *align = (*align & ~0x3u) | kAlignRight;
  else if (value == "top")
    *align = (*align & ~0xCu) | kAlignTop;
  else if (value == "vcenter")
    *align = (*align & ~0xCu) | kAlignVCenter;
  else if (value == "bottom")
    *align = (*align & ~0xCu) | kAlignBottom;
  else
    return false;
  return true;
}

}  // namespace

// Takes six or eight hex digits with an optional leading '#'. Eight digits carry alpha in the top
// byte; six get full alpha, so "#1F2329" gives 0xFF1F2329.
bool parseColor(const std::string& value, UiColor* out) {
  std::string hex = value;
  if (!hex.empty() && hex[0] == '#')
    hex.erase(0, 1);
  if (hex.size() != 6 && hex.size() != 8)
    return false;
  // strtoul would skip leading blanks, take a sign or stop at a bad digit without complaint, so
  // the digits are checked beforehand. With at most eight of them the result fits in 32 bits.
  if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  UiColor c = static_cast<UiColor>(std::strtoul(hex.c_str(), nullptr, 16));
  if (hex.size() == 6)
    c |= 0xFF000000u;
  *out = c;
  return true;
}

// Reads exactly four numbers in the order left, top, right, bottom. They are collected in v first,
// so a bad fourth number does not leave *out half written.
bool parseRect(const std::string& value, UiRect* out) {
  int v[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = value.find(',', start);
    // A comma must follow each of the first three numbers and must not follow the fourth: "1,2,3"
    // fails at i == 2 and "1,2,3,4,5" at i == 3.
    if ((comma == std::string::npos) != (i == 3))
      return false;
    std::string part = value.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!parseInt(part, &v[i]))
      return false;
    // After the last number comma is npos and this wraps to 0, which is harmless because the loop
    // ends there.
    start = comma + 1;
  }
  *out = UiRect{v[0], v[1], v[2], v[3]};
  return true;
}

// Two forms are accepted: a bare file name, or an attribute list with "file" and an optional
// "dest" rectangle. The presence of '=' picks the form, so a file name that contains one has to be
// given through "file". *out is written only on success.
bool parseImageRef(const std::string& value, ImageRef* out) {
  ImageRef ref;
  // An empty value takes this path too and succeeds with an empty file, whereas the list form
  // insists on a file.
  if (value.find('=') == std::string::npos) {
    ref.file = value;
    *out = ref;
    return true;
  }
  std::vector<std::pair<std::string, std::string>> parts;
  if (!parseAttributeList(value, &parts))
    return false;
  for (const auto& [key, v] : parts) {
    if (key == "file") {
      ref.file = v;
    } else if (key == "dest") {
      if (!parseRect(v, &ref.dest))
        return false;
      ref.hasDest = true;
    } else {
      // An unknown key fails the whole reference, unlike an unknown attribute name, which
      // Control::setAttribute lets pass.
      return false;
    }
  }
  if (ref.file.empty())
    return false;
  *out = ref;
  return true;
}

// Control

Control::Control() = default;

// The derived parts are already destroyed when this runs, so a virtual call the manager makes on
// the control from here reaches Control's own version.
Control::~Control() {
  if (manager_)
    manager_->forgetControl(this);
}

void Control::setText(const std::string& text) {
  if (text_ == text)
    return;
  text_ = text;
  invalidate();
  accessibleChanged(AccessibleEvent::kNameChange);
}

// Needs a layout pass, not just a redraw: stacks skip hidden children, so the siblings move when
// one appears or goes.
void Control::setVisible(bool visible) {
  if (visible_ == visible)
    return;
  visible_ = visible;
  needParentUpdate();
  accessibleChanged(AccessibleEvent::kStateChange);
}

// A second visibility flag, which TabLayout uses for its pages. Being apart from visible_, it lets
// a page switch leave the page's own "visible" setting intact. No accessibility event is sent for
// it.
void Control::setInternVisible(bool visible) {
  if (internVisible_ == visible)
    return;
  internVisible_ = visible;
  needParentUpdate();
}

// Walks up to the root, since a hidden ancestor hides the control whatever its own flag says. The
// hit tests need no such walk: they come down from the top and stop at a hidden container.
bool Control::isReallyVisible() const {
  for (const Control* c = this; c != nullptr; c = c->parent_) {
    if (!c->isVisible())
      return false;
  }
  return true;
}

void Control::setEnabled(bool enabled) {
  if (enabled_ == enabled)
    return;
  enabled_ = enabled;
  if (!enabled) {
    // Without this a button disabled in the middle of a press would still look hot or pushed when
    // it is enabled again.
    hot_ = false;
    pushed_ = false;
  }
  // A native child (edit box) follows its control's state.
  needParentUpdate();
  accessibleChanged(AccessibleEvent::kStateChange);
}

bool Control::canTakeFocusNow() const {
  return focusable_ && isReallyVisible() && isReallyEnabled();
}

std::string Control::getAccessibleName() const {
  return accessibleName_.empty() ? getText() : accessibleName_;
}

// Zero stands for "not set", so a focus colour of 00000000 gives the default ring.
UiColor Control::getFocusColor() const {
  return focusColor ? focusColor : kDefaultFocusColor;
}

// Zero or less means "not set". Widths of 0, 5 and 20 give 2, 5 and 8.
int Control::getFocusWidth() const {
  return focusWidth > 0 ? std::min(focusWidth, kMaxFocusWidth)
                        : kDefaultFocusWidth;
}

void Control::accessibleChanged(AccessibleEvent event) {
  if (manager_)
    manager_->accessibleChanged(this, event);
}

// As with visibility, disabling a container disables everything below it while the children keep
// their own flags, so enabling it again restores each one's state.
bool Control::isReallyEnabled() const {
  for (const Control* c = this; c != nullptr; c = c->parent_) {
    if (!c->enabled_)
      return false;
  }
  return true;
}

void Control::setManager(PaintManager* manager, Control* parent) {
  manager_ = manager;
  parent_ = parent;
}

// Returns false only for a value that a known attribute refuses; a name nobody knows is ignored
// and returns true. Subclasses test their own names first and pass the rest down to here. Fields
// change without a redraw, layout or event, so code that changes a control on screen should use
// the setters where there is one.
bool Control::setAttribute(const std::string& name, const std::string& value) {
  if (name == "name") {
    name_ = value;
  } else if (name == "text") {
    text_ = value;
  } else if (name == "width") {
    return parseInt(value, &fixedWidth_);
  } else if (name == "height") {
    return parseInt(value, &fixedHeight_);
  } else if (name == "padding") {
    return parseRect(value, &padding_);
  } else if (name == "float") {
    return parseBool(value, &float_);
  } else if (name == "pos") {
    if (!parseRect(value, &floatPos_))
      return false;
    // A size given earlier wins over the one from "pos", and a later "width" or "height"
    // overwrites it. With neither, "10,20,110,50" makes the control 100 by 30.
    if (fixedWidth_ == 0)
      fixedWidth_ = floatPos_.width();
    if (fixedHeight_ == 0)
      fixedHeight_ = floatPos_.height();
  } else if (name == "visible") {
    return parseBool(value, &visible_);
  } else if (name == "enabled") {
    return parseBool(value, &enabled_);
  } else if (name == "bkcolor") {
    return parseColor(value, &bkColor);
  } else if (name == "bkcolor2") {
    return parseColor(value, &bkColor2);
  } else if (name == "bordercolor") {
    return parseColor(value, &borderColor);
  } else if (name == "bordersize") {
    return parseInt(value, &borderSize);
  } else if (name == "borderround") {
    return parseInt(value, &borderRound);
  } else if (name == "bkimage") {
    return parseImageRef(value, &bkImage);
  } else if (name == "textcolor") {
    return parseColor(value, &textColor);
  } else if (name == "disabledtextcolor") {
    return parseColor(value, &disabledTextColor);
  } else if (name == "font") {
    return parseInt(value, &font);
  } else if (name == "align" || name == "valign") {
    return parseAlign(value, &textAlign);
  } else if (name == "wordwrap") {
    bool wrap = false;
    if (!parseBool(value, &wrap))
      return false;
    // Word wrap shares textAlign with the alignment bits, so only its own bit is set or cleared.
    textAlign =
        wrap ? (textAlign | kAlignWordWrap) : (textAlign & ~kAlignWordWrap);
  } else if (name == "textpadding") {
    return parseRect(value, &textPadding);
  } else if (name == "cursor") {
    // Any value other than "hand" means the ordinary cursor and is not an error.
    handCursor = (value == "hand");
  } else if (name == "focusable") {
    return parseBool(value, &focusable_);
  } else if (name == "focusorder") {
    return parseInt(value, &focusOrder_) && focusOrder_ >= 0;
  } else if (name == "focuscolor") {
    return parseColor(value, &focusColor);
  } else if (name == "focuswidth") {
    return parseInt(value, &focusWidth) && focusWidth >= 0;
  } else if (name == "accname") {
    accessibleName_ = value;
  }
  return true;
}

// Scaling at the moment of use keeps the stored numbers independent of the DPI, so a DPI change
// takes only another layout pass. Without a manager the value is used as it is.
int Control::scaled(int value) const {
  return manager_ ? manager_->scale(value) : value;
}

UiRect Control::scaled(const UiRect& rect) const {
  return manager_ ? manager_->scale(rect) : rect;
}

// Each edge is clamped by itself. Container versions lay their children out from the clamped
// rect_, not from rc, so the limit holds all the way down the tree.
void Control::setPos(const UiRect& rc) {
  rect_ = UiRect{coordinate(rc.left), coordinate(rc.top), coordinate(rc.right),
                 coordinate(rc.bottom)};
}

// Unnamed controls have an empty name, so an empty search must match nothing instead of the first
// of them.
Control* Control::findControl(const std::string& name) {
  return (!name.empty() && name_ == name) ? this : nullptr;
}

Control* Control::findControlAt(int x, int y) {
  if (!isVisible() || !rect_.contains(x, y))
    return nullptr;
  return this;
}

Control* Control::findClickableAt(int x, int y) {
  if (!isClickable() || !isVisible() || !rect_.contains(x, y))
    return nullptr;
  return this;
}

// The base version has no effect of its own; it only answers whether a press is allowed now.
// Overrides call it first and do nothing when it says no.
bool Control::activate() {
  return isReallyVisible() && isReallyEnabled();
}

void Control::setHot(bool hot) {
  if (hot_ == hot)
    return;
  hot_ = hot;
  invalidate();
}

void Control::setPushed(bool pushed) {
  if (pushed_ == pushed)
    return;
  pushed_ = pushed;
  invalidate();
}

void Control::invalidate() {
  // Only the control's own area is drawn again; what lies under it is
  // redrawn with it.
  if (manager_)
    manager_->invalidate(rect_);
}

void Control::needParentUpdate() {
  if (manager_)
    manager_->needUpdate();
}

// Container

void Container::add(std::unique_ptr<Control> child) {
  // A null child is dropped silently, so getCount() does not grow.
  if (!child)
    return;
  // Done for the whole subtree at once: a container built up before being added passes the manager
  // on to the children it already has.
  child->setManager(manager_, this);
  items_.push_back(std::move(child));
  needParentUpdate();
}

Control* Container::getItemAt(int index) const {
  if (index < 0 || index >= getCount())
    return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

// The recursion gives each child this container as its parent, not the parent passed in.
void Container::setManager(PaintManager* manager, Control* parent) {
  Control::setManager(manager, parent);
  for (auto& item : items_)
    item->setManager(manager, this);
}

bool Container::setAttribute(const std::string& name,
                             const std::string& value) {
  if (name == "inset")
    return parseRect(value, &inset_);
  if (name == "childpadding")
    return parseInt(value, &childPadding_);
  return Control::setAttribute(name, value);
}

UiRect Container::innerRect(const UiRect& rc) const {
  const UiRect inset = scaled(inset_);
  UiRect inner{rc.left + inset.left, rc.top + inset.top, rc.right - inset.right,
               rc.bottom - inset.bottom};
  // Insets wider than the rectangle would give a negative size. For a width of 10 with insets of 8
  // on both sides, right would be 2 and left 8; right is moved to 8 and the width is 0.
  if (inner.right < inner.left)
    inner.right = inner.left;
  if (inner.bottom < inner.top)
    inner.bottom = inner.top;
  return inner;
}

// Positions count from the container's outer rectangle, since callers pass rect_, so the inset
// does not shift a floating child. Its size comes from "pos" alone; "width" and "height" are not
// consulted here.
void Container::placeFloatingChildren(const UiRect& rc) {
  for (auto& item : items_) {
    if (!item->isFloat())
      continue;
    const UiRect p = scaled(item->getFloatPos());
    item->setPos(UiRect{rc.left + p.left, rc.top + p.top, rc.left + p.right,
                        rc.top + p.bottom});
  }
}

// A plain container does not stack: each child that does not float gets the whole inner area less
// its padding, so children may overlap. Hidden children are placed as well. A fixed size keeps the
// left or top edge and moves the opposite one.
void Container::setPos(const UiRect& rc) {
  Control::setPos(rc);
  UiRect inner = innerRect(rect_);
  for (auto& item : items_) {
    if (item->isFloat())
      continue;
    const UiRect pad = scaled(item->getPadding());
    UiRect r{inner.left + pad.left, inner.top + pad.top,
             inner.right - pad.right, inner.bottom - pad.bottom};
    if (item->getFixedWidth() > 0)
      r.right = r.left + scaled(item->getFixedWidth());
    if (item->getFixedHeight() > 0)
      r.bottom = r.top + scaled(item->getFixedHeight());
    item->setPos(r);
  }
  placeFloatingChildren(rect_);
}

// Depth first, with the container itself before its children. When names repeat, the first in
// layout order is found.
Control* Container::findControl(const std::string& name) {
  if (Control* self = Control::findControl(name))
    return self;
  for (auto& item : items_) {
    if (Control* found = item->findControl(name))
      return found;
  }
  return nullptr;
}

// A child is reachable only where it lies within its parent's rectangle; a part sticking out is
// not hit.
Control* Container::findControlAt(int x, int y) {
  if (!isVisible() || !rect_.contains(x, y))
    return nullptr;
  // Later children are drawn over earlier ones, so they are hit first.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (Control* found = (*it)->findControlAt(x, y))
      return found;
  }
  return this;
}

// Unlike findControlAt, this looks past controls that are not clickable: such a child yields null
// and the search goes on to the siblings beneath it, then to the container itself.
Control* Container::findClickableAt(int x, int y) {
  if (!isVisible() || !rect_.contains(x, y))
    return nullptr;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (Control* found = (*it)->findClickableAt(x, y))
      return found;
  }
  return Control::findClickableAt(x, y);
}

// Stacks

namespace {

// Splits `available` among items along one axis: fixed sizes first, the rest
// shared evenly by the items without one.
template <typename FixedOf, typename PadBefore, typename PadAfter>
std::vector<int> shareSpace(const std::vector<Control*>& items,
                            int available,
                            int childPadding,
                            FixedOf fixedOf,
                            PadBefore padBefore,
                            PadAfter padAfter) {
  // With 101 available, child padding 5 and three items without padding, one of them fixed at 30,
  // 40 is used and 61 left. The two flexible items get a share of 30 with remainder 1, so 31 and
  // 30.
  std::vector<int> sizes(items.size(), 0);
  int64_t used = 0;
  int flexible = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    used += padBefore(items[i]) + padAfter(items[i]);
    if (i > 0)
      used += childPadding;
    if (fixedOf(items[i]) > 0)
      used += fixedOf(items[i]);
    else
      ++flexible;
  }
  // When the fixed items and padding already exceed the space, the flexible ones get 0. Fixed
  // sizes are not reduced, so the stack then runs past its container.
  const int left =
      static_cast<int>(std::max<int64_t>(0, int64_t{available} - used));
  int share = flexible > 0 ? left / flexible : 0;
  int remainder = flexible > 0 ? left % flexible : 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (fixedOf(items[i]) > 0) {
      sizes[i] = fixedOf(items[i]);
    } else {
      // The leftover pixels go one each to the first flexible items, so the sizes add up to the
      // space exactly, with no gap at the end.
      sizes[i] = share + (remainder > 0 ? 1 : 0);
      if (remainder > 0)
        --remainder;
    }
  }
  return sizes;
}

// Hidden children take no space and no child padding, and keep the rectangle they had. Floating
// ones are placed separately, after the flow.
std::vector<Control*> flowItems(
    const std::vector<std::unique_ptr<Control>>& all) {
  std::vector<Control*> items;
  for (const auto& item : all) {
    if (item->isVisible() && !item->isFloat())
      items.push_back(item.get());
  }
  return items;
}

}  // namespace

void VerticalLayout::setPos(const UiRect& rc) {
  Control::setPos(rc);
  UiRect inner = innerRect(rect_);
  std::vector<Control*> items = flowItems(items_);
  const int childPadding = scaled(childPadding_);
  std::vector<int> heights = shareSpace(
      items, inner.height(), childPadding,
      [this](Control* c) { return scaled(c->getFixedHeight()); },
      [this](Control* c) { return scaled(c->getPadding().top); },
      [this](Control* c) { return scaled(c->getPadding().bottom); });
  // Kept in 64 bits because fixed heights and paddings add up without bound over many children;
  // only the edges handed out are clamped. For heights 31 and 30 with child padding 5 and top 0,
  // the children lie at 0-31 and 36-66.
  int64_t y = inner.top;
  for (size_t i = 0; i < items.size(); ++i) {
    Control* c = items[i];
    const UiRect pad = scaled(c->getPadding());
    y += pad.top;
    UiRect r{inner.left + pad.left, coordinate(y), inner.right - pad.right,
             coordinate(y + heights[i])};
    // Across the stack a child fills the inner width less its padding, unless it has a width of
    // its own, which then counts from the left edge.
    if (c->getFixedWidth() > 0)
      r.right = r.left + scaled(c->getFixedWidth());
    c->setPos(r);
    y += int64_t{heights[i]} + pad.bottom + childPadding;
  }
  placeFloatingChildren(rect_);
}

// The same scheme as VerticalLayout::setPos with the axes swapped: widths are shared, and a fixed
// height counts from the top edge.
void HorizontalLayout::setPos(const UiRect& rc) {
  Control::setPos(rc);
  UiRect inner = innerRect(rect_);
  std::vector<Control*> items = flowItems(items_);
  const int childPadding = scaled(childPadding_);
  std::vector<int> widths = shareSpace(
      items, inner.width(), childPadding,
      [this](Control* c) { return scaled(c->getFixedWidth()); },
      [this](Control* c) { return scaled(c->getPadding().left); },
      [this](Control* c) { return scaled(c->getPadding().right); });
  int64_t x = inner.left;
  for (size_t i = 0; i < items.size(); ++i) {
    Control* c = items[i];
    const UiRect pad = scaled(c->getPadding());
    x += pad.left;
    UiRect r{coordinate(x), inner.top + pad.top, coordinate(x + widths[i]),
             inner.bottom - pad.bottom};
    if (c->getFixedHeight() > 0)
      r.bottom = r.top + scaled(c->getFixedHeight());
    c->setPos(r);
    x += int64_t{widths[i]} + pad.right + childPadding;
  }
  placeFloatingChildren(rect_);
}

// TabLayout

bool TabLayout::selectItem(int index) {
  if (index < 0 || index >= getCount())
    return false;
  const bool changed = index != selectedIndex_;
  selectedIndex_ = index;
  applySelection();
  needParentUpdate();
  // The page that shows now gives the focus to its default button.
  if (changed && manager_)
    manager_->resetFocus();
  return true;
}

void TabLayout::applySelection() {
  for (int i = 0; i < getCount(); ++i)
    items_[static_cast<size_t>(i)]->setInternVisible(i == selectedIndex_);
}

bool TabLayout::setAttribute(const std::string& name,
                             const std::string& value) {
  if (name == "selectedid") {
    int index = 0;
    if (!parseInt(value, &index))
      return false;
    // Not checked against the number of pages, because the attribute can be set before the
    // children are added. setPos falls back to page 0 when the index lies past the end.
    selectedIndex_ = index;
    return true;
  }
  return Container::setAttribute(name, value);
}

void TabLayout::setPos(const UiRect& rc) {
  if (selectedIndex_ >= getCount())
    selectedIndex_ = 0;
  // Repeated in each layout because pages added since the last selection have not had their flag
  // set. setInternVisible returns early for unchanged pages, so a settled tab asks for no further
  // update.
  applySelection();
  Container::setPos(rc);
}

// Button

Button::Button() {
  // These are only starting values; "align", "valign", "cursor" and "focusable" can still change
  // them.
  textAlign = kAlignCenter | kAlignVCenter;
  handCursor = true;
  focusable_ = true;
}

// The "role" attribute affects only what is reported here; a link is pressed and notifies like a
// button.
AccessibleRole Button::getAccessibleRole() const {
  return link_ ? AccessibleRole::kLink : AccessibleRole::kPushButton;
}

bool Button::setAttribute(const std::string& name, const std::string& value) {
  if (name == "hotbkcolor")
    return parseColor(value, &hotBkColor);
  if (name == "pushedbkcolor")
    return parseColor(value, &pushedBkColor);
  if (name == "disabledbkcolor")
    return parseColor(value, &disabledBkColor);
  if (name == "hottextcolor")
    return parseColor(value, &hotTextColor);
  if (name == "pushedtextcolor")
    return parseColor(value, &pushedTextColor);
  if (name == "hotbordercolor")
    return parseColor(value, &hotBorderColor);
  if (name == "normalimage")
    return parseImageRef(value, &normalImage);
  if (name == "hotimage")
    return parseImageRef(value, &hotImage);
  if (name == "pushedimage")
    return parseImageRef(value, &pushedImage);
  if (name == "disabledimage")
    return parseImageRef(value, &disabledImage);
  if (name == "default")
    return parseBool(value, &default_);
  if (name == "role") {
    if (value != "button" && value != "link")
      return false;
    link_ = value == "link";
    return true;
  }
  return Label::setAttribute(name, value);
}

// The result tells whether the press was allowed, not whether anyone was notified: without a
// manager it is still true.
bool Button::activate() {
  if (!Control::activate())
    return false;
  if (manager_)
    manager_->sendNotify(this, "click");
  return true;
}

// OptionControl

void OptionControl::selected(bool selected, bool notify) {
  if (selected_ == selected)
    return;
  selected_ = selected;
  if (selected_ && !group_.empty() && parent_ != nullptr) {
    // Untick the others of the group among the siblings.
    auto* container = dynamic_cast<Container*>(parent_);
    for (int i = 0; container && i < container->getCount(); ++i) {
      auto* other = dynamic_cast<OptionControl*>(container->getItemAt(i));
      if (other && other != this && other->group_ == group_)
        other->selected(false, notify);
    }
  }
  invalidate();
  accessibleChanged(AccessibleEvent::kStateChange);
  if (notify && manager_)
    manager_->sendNotify(this, "selectchanged");
}

AccessibleRole OptionControl::getAccessibleRole() const {
  return group_.empty() ? AccessibleRole::kCheckBox
                        : AccessibleRole::kRadioButton;
}

bool OptionControl::setAttribute(const std::string& name,
                                 const std::string& value) {
  if (name == "selected")
    return parseBool(value, &selected_);
  if (name == "group") {
    group_ = value;
    return true;
  }
  if (name == "selectedimage")
    return parseImageRef(value, &selectedImage);
  if (name == "selectedhotimage")
    return parseImageRef(value, &selectedHotImage);
  if (name == "selectedbkcolor")
    return parseColor(value, &selectedBkColor);
  if (name == "selectedtextcolor")
    return parseColor(value, &selectedTextColor);
  return Button::setAttribute(name, value);
}

// "click" is sent by Button::activate before the selection changes. A grouped option can only be
// turned on by a press, so pressing the selected one changes nothing more; an ungrouped one
// toggles.
bool OptionControl::activate() {
  if (!Button::activate())
    return false;
  if (!group_.empty())
    selected(true);
  else
    selected(!selected_);
  return true;
}

// ProgressControl

void ProgressControl::setValue(int value) {
  // Clamped before the comparison, so repeated values beyond the maximum cause no redraw or event
  // once the bar is full.
  value = std::max(min_, std::min(max_, value));
  if (value_ == value)
    return;
  value_ = value;
  invalidate();
  accessibleChanged(AccessibleEvent::kValueChange);
}

// Range and value may come unclamped from attributes, so an empty or reversed range gives 0% and
// the result is limited to 0-100. The division rounds down: 50 of 0-200 is 25%, and 199 of 200 is
// still 99%.
std::string ProgressControl::getAccessibleValue() const {
  const int64_t span = int64_t{max_} - min_;
  const int64_t done = int64_t{value_} - min_;
  const int64_t percent =
      span > 0 ? std::clamp<int64_t>(done * 100 / span, 0, 100) : 0;
  return std::to_string(percent) + "%";
}

bool ProgressControl::setAttribute(const std::string& name,
                                   const std::string& value) {
  if (name == "min")
    return parseInt(value, &min_);
  if (name == "max")
    return parseInt(value, &max_);
  if (name == "value")
    return parseInt(value, &value_);
  if (name == "forecolor")
    return parseColor(value, &foreColor);
  if (name == "forecolor2")
    return parseColor(value, &foreColor2);
  if (name == "foreimage")
    return parseImageRef(value, &foreImage);
  return Label::setAttribute(name, value);
}

// Edit

Edit::Edit() {
  focusable_ = true;
}

// Replaces the base version because an edit's text is its value, not its name, to a screen reader.
// The layout request is made even when the text is unchanged.
void Edit::setText(const std::string& text) {
  const bool changed = text_ != text;
  text_ = text;
  if (changed) {
    invalidate();
    accessibleChanged(AccessibleEvent::kValueChange);
  }
  // The native box takes the new text at the next layout pass.
  needParentUpdate();
}

bool Edit::setAttribute(const std::string& name, const std::string& value) {
  if (name == "maxchar") {
    int n = 0;
    if (!parseInt(value, &n))
      return false;
    maxChar_ = n;
    return true;
  }
  if (name == "readonly")
    return parseBool(value, &readOnly_);
  return Label::setAttribute(name, value);
}

// Element names are matched exactly, case included, and "Option" and "Progress" differ from their
// class names. An unknown element gives null, which the caller has to check. The new control has
// no manager or parent until it is added to a tree.
std::unique_ptr<Control> createBuiltinControl(const std::string& element) {
  if (element == "Control")
    return std::make_unique<Control>();
  if (element == "Container")
    return std::make_unique<Container>();
  if (element == "VerticalLayout")
    return std::make_unique<VerticalLayout>();
  if (element == "HorizontalLayout")
    return std::make_unique<HorizontalLayout>();
  if (element == "TabLayout")
    return std::make_unique<TabLayout>();
  if (element == "Label")
    return std::make_unique<Label>();
  if (element == "Button")
    return std::make_unique<Button>();
  if (element == "Option")
    return std::make_unique<OptionControl>();
  if (element == "Progress")
    return std::make_unique<ProgressControl>();
  if (element == "Edit")
    return std::make_unique<Edit>();
  return nullptr;
}

}  // namespace uikit
}  // namespace korvel
