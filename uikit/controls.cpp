#include "uikit/controls.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "uikit/paint_manager.h"
#include "uikit/resources.h"

namespace korvel {
namespace uikit {

namespace {

bool ParseInt(const std::string& value, int* out) {
  if (value.empty())
    return false;
  char* end = nullptr;
  long v = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str() || *end != '\0')
    return false;
  *out = static_cast<int>(v);
  return true;
}

bool ParseBool(const std::string& value, bool* out) {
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

bool ParseAlign(const std::string& value, uint32_t* align) {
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

bool ParseColor(const std::string& value, UiColor* out) {
  std::string hex = value;
  if (!hex.empty() && hex[0] == '#')
    hex.erase(0, 1);
  if (hex.size() != 6 && hex.size() != 8)
    return false;
  if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  UiColor c = static_cast<UiColor>(std::strtoul(hex.c_str(), nullptr, 16));
  if (hex.size() == 6)
    c |= 0xFF000000u;
  *out = c;
  return true;
}

bool ParseRect(const std::string& value, UiRect* out) {
  int v[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = value.find(',', start);
    if ((comma == std::string::npos) != (i == 3))
      return false;
    std::string part = value.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!ParseInt(part, &v[i]))
      return false;
    start = comma + 1;
  }
  *out = UiRect{v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseImageRef(const std::string& value, ImageRef* out) {
  ImageRef ref;
  if (value.find('=') == std::string::npos) {
    ref.file = value;
    *out = ref;
    return true;
  }
  std::vector<std::pair<std::string, std::string>> parts;
  if (!ParseAttributeList(value, &parts))
    return false;
  for (const auto& [key, v] : parts) {
    if (key == "file") {
      ref.file = v;
    } else if (key == "dest") {
      if (!ParseRect(v, &ref.dest))
        return false;
      ref.hasDest = true;
    } else {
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

Control::~Control() {
  if (m_manager)
    m_manager->ForgetControl(this);
}

void Control::SetText(const std::string& text) {
  if (m_text == text)
    return;
  m_text = text;
  Invalidate();
}

void Control::SetVisible(bool visible) {
  if (m_visible == visible)
    return;
  m_visible = visible;
  NeedParentUpdate();
}

void Control::SetInternVisible(bool visible) {
  if (m_internVisible == visible)
    return;
  m_internVisible = visible;
  NeedParentUpdate();
}

bool Control::IsReallyVisible() const {
  for (const Control* c = this; c != nullptr; c = c->m_parent) {
    if (!c->IsVisible())
      return false;
  }
  return true;
}

void Control::SetEnabled(bool enabled) {
  if (m_enabled == enabled)
    return;
  m_enabled = enabled;
  if (!enabled) {
    m_hot = false;
    m_pushed = false;
  }
  // A native child (edit box) follows its control's state.
  NeedParentUpdate();
}

bool Control::IsReallyEnabled() const {
  for (const Control* c = this; c != nullptr; c = c->m_parent) {
    if (!c->m_enabled)
      return false;
  }
  return true;
}

void Control::SetManager(PaintManager* manager, Control* parent) {
  m_manager = manager;
  m_parent = parent;
}

bool Control::SetAttribute(const std::string& name,
                              const std::string& value) {
  if (name == "name") {
    m_name = value;
  } else if (name == "text") {
    m_text = value;
  } else if (name == "width") {
    return ParseInt(value, &m_fixedWidth);
  } else if (name == "height") {
    return ParseInt(value, &m_fixedHeight);
  } else if (name == "padding") {
    return ParseRect(value, &m_padding);
  } else if (name == "float") {
    return ParseBool(value, &m_float);
  } else if (name == "pos") {
    if (!ParseRect(value, &m_floatPos))
      return false;
    if (m_fixedWidth == 0)
      m_fixedWidth = m_floatPos.width();
    if (m_fixedHeight == 0)
      m_fixedHeight = m_floatPos.height();
  } else if (name == "visible") {
    return ParseBool(value, &m_visible);
  } else if (name == "enabled") {
    return ParseBool(value, &m_enabled);
  } else if (name == "bkcolor") {
    return ParseColor(value, &bkColor);
  } else if (name == "bkcolor2") {
    return ParseColor(value, &bkColor2);
  } else if (name == "bordercolor") {
    return ParseColor(value, &borderColor);
  } else if (name == "bordersize") {
    return ParseInt(value, &borderSize);
  } else if (name == "borderround") {
    return ParseInt(value, &borderRound);
  } else if (name == "bkimage") {
    return ParseImageRef(value, &bkImage);
  } else if (name == "textcolor") {
    return ParseColor(value, &textColor);
  } else if (name == "disabledtextcolor") {
    return ParseColor(value, &disabledTextColor);
  } else if (name == "font") {
    return ParseInt(value, &font);
  } else if (name == "align" || name == "valign") {
    return ParseAlign(value, &textAlign);
  } else if (name == "wordwrap") {
    bool wrap = false;
    if (!ParseBool(value, &wrap))
      return false;
    textAlign =
        wrap ? (textAlign | kAlignWordWrap) : (textAlign & ~kAlignWordWrap);
  } else if (name == "textpadding") {
    return ParseRect(value, &textPadding);
  } else if (name == "cursor") {
    handCursor = (value == "hand");
  }
  return true;
}

void Control::SetPos(const UiRect& rc) {
  m_rcItem = rc;
}

Control* Control::FindControl(const std::string& name) {
  return (!name.empty() && m_name == name) ? this : nullptr;
}

Control* Control::FindControlAt(int x, int y) {
  if (!IsVisible() || !m_rcItem.contains(x, y))
    return nullptr;
  return this;
}

Control* Control::FindClickableAt(int x, int y) {
  if (!IsClickable() || !IsVisible() || !m_rcItem.contains(x, y))
    return nullptr;
  return this;
}

bool Control::Activate() {
  return IsReallyVisible() && IsReallyEnabled();
}

void Control::SetHot(bool hot) {
  if (m_hot == hot)
    return;
  m_hot = hot;
  Invalidate();
}

void Control::SetPushed(bool pushed) {
  if (m_pushed == pushed)
    return;
  m_pushed = pushed;
  Invalidate();
}

void Control::Invalidate() {
  // Only the control's own area is drawn again; what lies under it is
  // redrawn with it.
  if (m_manager)
    m_manager->Invalidate(m_rcItem);
}

void Control::NeedParentUpdate() {
  if (m_manager)
    m_manager->NeedUpdate();
}

// Container

void Container::Add(std::unique_ptr<Control> child) {
  if (!child)
    return;
  child->SetManager(m_manager, this);
  m_items.push_back(std::move(child));
  NeedParentUpdate();
}

Control* Container::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount())
    return nullptr;
  return m_items[static_cast<size_t>(index)].get();
}

void Container::SetManager(PaintManager* manager, Control* parent) {
  Control::SetManager(manager, parent);
  for (auto& item : m_items)
    item->SetManager(manager, this);
}

bool Container::SetAttribute(const std::string& name,
                                const std::string& value) {
  if (name == "inset")
    return ParseRect(value, &m_inset);
  if (name == "childpadding")
    return ParseInt(value, &m_childPadding);
  return Control::SetAttribute(name, value);
}

UiRect Container::InnerRect(const UiRect& rc) const {
  UiRect inner{rc.left + m_inset.left, rc.top + m_inset.top,
               rc.right - m_inset.right, rc.bottom - m_inset.bottom};
  if (inner.right < inner.left)
    inner.right = inner.left;
  if (inner.bottom < inner.top)
    inner.bottom = inner.top;
  return inner;
}

void Container::PlaceFloatingChildren(const UiRect& rc) {
  for (auto& item : m_items) {
    if (!item->IsFloat())
      continue;
    const UiRect& p = item->GetFloatPos();
    item->SetPos(UiRect{rc.left + p.left, rc.top + p.top, rc.left + p.right,
                        rc.top + p.bottom});
  }
}

void Container::SetPos(const UiRect& rc) {
  Control::SetPos(rc);
  UiRect inner = InnerRect(rc);
  for (auto& item : m_items) {
    if (item->IsFloat())
      continue;
    const UiRect& pad = item->GetPadding();
    UiRect r{inner.left + pad.left, inner.top + pad.top,
             inner.right - pad.right, inner.bottom - pad.bottom};
    if (item->GetFixedWidth() > 0)
      r.right = r.left + item->GetFixedWidth();
    if (item->GetFixedHeight() > 0)
      r.bottom = r.top + item->GetFixedHeight();
    item->SetPos(r);
  }
  PlaceFloatingChildren(rc);
}

Control* Container::FindControl(const std::string& name) {
  if (Control* self = Control::FindControl(name))
    return self;
  for (auto& item : m_items) {
    if (Control* found = item->FindControl(name))
      return found;
  }
  return nullptr;
}

Control* Container::FindControlAt(int x, int y) {
  if (!IsVisible() || !m_rcItem.contains(x, y))
    return nullptr;
  // Later children are drawn over earlier ones, so they are hit first.
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    if (Control* found = (*it)->FindControlAt(x, y))
      return found;
  }
  return this;
}

Control* Container::FindClickableAt(int x, int y) {
  if (!IsVisible() || !m_rcItem.contains(x, y))
    return nullptr;
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    if (Control* found = (*it)->FindClickableAt(x, y))
      return found;
  }
  return Control::FindClickableAt(x, y);
}

// Stacks

namespace {

// Splits `available` among items along one axis: fixed sizes first, the rest
// shared evenly by the items without one.
template <typename FixedOf, typename PadBefore, typename PadAfter>
std::vector<int> ShareSpace(const std::vector<Control*>& items,
                            int available,
                            int childPadding,
                            FixedOf fixedOf,
                            PadBefore padBefore,
                            PadAfter padAfter) {
  std::vector<int> sizes(items.size(), 0);
  int used = 0;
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
  int left = std::max(0, available - used);
  int share = flexible > 0 ? left / flexible : 0;
  int remainder = flexible > 0 ? left % flexible : 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (fixedOf(items[i]) > 0) {
      sizes[i] = fixedOf(items[i]);
    } else {
      sizes[i] = share + (remainder > 0 ? 1 : 0);
      if (remainder > 0)
        --remainder;
    }
  }
  return sizes;
}

std::vector<Control*> FlowItems(
    const std::vector<std::unique_ptr<Control>>& all) {
  std::vector<Control*> items;
  for (const auto& item : all) {
    if (item->IsVisible() && !item->IsFloat())
      items.push_back(item.get());
  }
  return items;
}

}  // namespace

void VerticalLayout::SetPos(const UiRect& rc) {
  Control::SetPos(rc);
  UiRect inner = InnerRect(rc);
  std::vector<Control*> items = FlowItems(m_items);
  std::vector<int> heights = ShareSpace(
      items, inner.height(), m_childPadding,
      [](Control* c) { return c->GetFixedHeight(); },
      [](Control* c) { return c->GetPadding().top; },
      [](Control* c) { return c->GetPadding().bottom; });
  int y = inner.top;
  for (size_t i = 0; i < items.size(); ++i) {
    Control* c = items[i];
    const UiRect& pad = c->GetPadding();
    y += pad.top;
    UiRect r{inner.left + pad.left, y, inner.right - pad.right, y + heights[i]};
    if (c->GetFixedWidth() > 0)
      r.right = r.left + c->GetFixedWidth();
    c->SetPos(r);
    y += heights[i] + pad.bottom + m_childPadding;
  }
  PlaceFloatingChildren(rc);
}

void HorizontalLayout::SetPos(const UiRect& rc) {
  Control::SetPos(rc);
  UiRect inner = InnerRect(rc);
  std::vector<Control*> items = FlowItems(m_items);
  std::vector<int> widths = ShareSpace(
      items, inner.width(), m_childPadding,
      [](Control* c) { return c->GetFixedWidth(); },
      [](Control* c) { return c->GetPadding().left; },
      [](Control* c) { return c->GetPadding().right; });
  int x = inner.left;
  for (size_t i = 0; i < items.size(); ++i) {
    Control* c = items[i];
    const UiRect& pad = c->GetPadding();
    x += pad.left;
    UiRect r{x, inner.top + pad.top, x + widths[i], inner.bottom - pad.bottom};
    if (c->GetFixedHeight() > 0)
      r.bottom = r.top + c->GetFixedHeight();
    c->SetPos(r);
    x += widths[i] + pad.right + m_childPadding;
  }
  PlaceFloatingChildren(rc);
}

// TabLayout

bool TabLayout::SelectItem(int index) {
  if (index < 0 || index >= GetCount())
    return false;
  m_curSel = index;
  ApplySelection();
  NeedParentUpdate();
  return true;
}

void TabLayout::ApplySelection() {
  for (int i = 0; i < GetCount(); ++i)
    m_items[static_cast<size_t>(i)]->SetInternVisible(i == m_curSel);
}

bool TabLayout::SetAttribute(const std::string& name,
                                const std::string& value) {
  if (name == "selectedid") {
    int index = 0;
    if (!ParseInt(value, &index))
      return false;
    m_curSel = index;
    return true;
  }
  return Container::SetAttribute(name, value);
}

void TabLayout::SetPos(const UiRect& rc) {
  if (m_curSel >= GetCount())
    m_curSel = 0;
  ApplySelection();
  Container::SetPos(rc);
}

// Button

Button::Button() {
  textAlign = kAlignCenter | kAlignVCenter;
  handCursor = true;
}

bool Button::SetAttribute(const std::string& name,
                             const std::string& value) {
  if (name == "hotbkcolor")
    return ParseColor(value, &hotBkColor);
  if (name == "pushedbkcolor")
    return ParseColor(value, &pushedBkColor);
  if (name == "disabledbkcolor")
    return ParseColor(value, &disabledBkColor);
  if (name == "hottextcolor")
    return ParseColor(value, &hotTextColor);
  if (name == "pushedtextcolor")
    return ParseColor(value, &pushedTextColor);
  if (name == "hotbordercolor")
    return ParseColor(value, &hotBorderColor);
  if (name == "normalimage")
    return ParseImageRef(value, &normalImage);
  if (name == "hotimage")
    return ParseImageRef(value, &hotImage);
  if (name == "pushedimage")
    return ParseImageRef(value, &pushedImage);
  if (name == "disabledimage")
    return ParseImageRef(value, &disabledImage);
  return Label::SetAttribute(name, value);
}

bool Button::Activate() {
  if (!Control::Activate())
    return false;
  if (m_manager)
    m_manager->SendNotify(this, "click");
  return true;
}

// OptionControl

void OptionControl::Selected(bool selected, bool notify) {
  if (m_selected == selected)
    return;
  m_selected = selected;
  if (m_selected && !m_group.empty() && m_parent != nullptr) {
    // Untick the others of the group among the siblings.
    auto* container = dynamic_cast<Container*>(m_parent);
    for (int i = 0; container && i < container->GetCount(); ++i) {
      auto* other = dynamic_cast<OptionControl*>(container->GetItemAt(i));
      if (other && other != this && other->m_group == m_group)
        other->Selected(false, notify);
    }
  }
  Invalidate();
  if (notify && m_manager)
    m_manager->SendNotify(this, "selectchanged");
}

bool OptionControl::SetAttribute(const std::string& name,
                             const std::string& value) {
  if (name == "selected")
    return ParseBool(value, &m_selected);
  if (name == "group") {
    m_group = value;
    return true;
  }
  if (name == "selectedimage")
    return ParseImageRef(value, &selectedImage);
  if (name == "selectedhotimage")
    return ParseImageRef(value, &selectedHotImage);
  if (name == "selectedbkcolor")
    return ParseColor(value, &selectedBkColor);
  if (name == "selectedtextcolor")
    return ParseColor(value, &selectedTextColor);
  return Button::SetAttribute(name, value);
}

bool OptionControl::Activate() {
  if (!Button::Activate())
    return false;
  if (!m_group.empty())
    Selected(true);
  else
    Selected(!m_selected);
  return true;
}

// ProgressControl

void ProgressControl::SetValue(int value) {
  value = std::max(m_min, std::min(m_max, value));
  if (m_value == value)
    return;
  m_value = value;
  Invalidate();
}

bool ProgressControl::SetAttribute(const std::string& name,
                               const std::string& value) {
  if (name == "min")
    return ParseInt(value, &m_min);
  if (name == "max")
    return ParseInt(value, &m_max);
  if (name == "value")
    return ParseInt(value, &m_value);
  if (name == "forecolor")
    return ParseColor(value, &foreColor);
  if (name == "forecolor2")
    return ParseColor(value, &foreColor2);
  if (name == "foreimage")
    return ParseImageRef(value, &foreImage);
  return Label::SetAttribute(name, value);
}

// Edit

void Edit::SetText(const std::string& text) {
  Label::SetText(text);
  // The native box takes the new text at the next layout pass.
  NeedParentUpdate();
}

bool Edit::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "maxchar") {
    int n = 0;
    if (!ParseInt(value, &n))
      return false;
    m_maxChar = n;
    return true;
  }
  if (name == "readonly")
    return ParseBool(value, &m_readOnly);
  return Label::SetAttribute(name, value);
}

std::unique_ptr<Control> CreateBuiltinControl(const std::string& element) {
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
