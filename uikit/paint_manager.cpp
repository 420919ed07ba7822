/*
 * Connects a native window to its control tree. Window messages become hover, press, focus and
 * activation of controls, while layout and focus changes go out to the backend as repaints and
 * accessibility events. The tree is owned here; the hot, pushed and focused controls are raw
 * pointers into it, so they must be cleared before their controls go. The window is set first and
 * the tree attached afterwards, and each change of size or DPI lays the whole tree out again.
 */
#include "uikit/paint_manager.h"

#include <algorithm>
#include <climits>

#include "uikit/accessibility.h"
#include "uikit/backend.h"

namespace korvel {
namespace uikit {

namespace {

// One value for the whole process, shared by all managers.
void* g_instance = nullptr;

// The halves are signed 16-bit numbers: 0x0005FFFE gives low word -2 and high word 5. Without the
// int16_t cast, a point left of or above the client area would read as a large positive
// coordinate.
int lowWord(LParam l) {
  return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF);
}
int highWord(LParam l) {
  return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF);
}

}  // namespace

PaintManager::PaintManager() = default;

// The tree goes first, while window_ is still set, because reapObjects tells the backend only when
// there is a window.
PaintManager::~PaintManager() {
  reapObjects();
  detach();
}

void PaintManager::detach() {
  if (window_)
    backend::attachManager(window_, nullptr);
  window_ = nullptr;
}

void PaintManager::setInstance(void* instance) {
  g_instance = instance;
}

void* PaintManager::getInstance() {
  return g_instance;
}

void PaintManager::setResourceType(ResourceType type) {
  ResourceManager::instance().setResourceType(type);
}

bool PaintManager::setResourceZip(const std::string& path,
                                  bool cached,
                                  const std::string& password) {
  return ResourceManager::instance().setResourceZip(path, cached, password);
}

bool PaintManager::loadResource(const std::string& name, const char* type) {
  return ResourceManager::instance().loadResource(name, type);
}

void PaintManager::init(UiHandle window) {
  window_ = window;
  backend::attachManager(window, this);
  // Before the layout is attached, so that it is laid out once, at the
  // window's DPI.
  setDpi(backend::getNativeWindowDpi(window));
}

// The value is clamped before the comparison, so a request beyond the limit already in use causes
// no new layout.
void PaintManager::setDpi(int dpi) {
  dpi = std::clamp(dpi, kMinDpi, kMaxDpi);
  if (dpi == dpi_)
    return;
  dpi_ = dpi;
  needUpdate();
}

// Takes ownership of the new tree once the old one is gone. A null root is allowed and leaves the
// manager without controls.
void PaintManager::attachDialog(std::unique_ptr<Control> root) {
  reapObjects();
  root_ = std::move(root);
  if (root_)
    root_->setManager(this, nullptr);
  needUpdate();
}

// The backend is told while the tree is still whole. Then the raw pointers are cleared and root_
// is emptied before the controls are destroyed, so a call reaching the manager during destruction
// finds no tree.
void PaintManager::reapObjects() {
  if (!root_)
    return;
  if (window_)
    backend::beforeReap(*this);
  hot_ = nullptr;
  pushed_ = nullptr;
  focus_ = nullptr;
  std::unique_ptr<Control> root = std::move(root_);
  root.reset();
}

Control* PaintManager::findControl(const std::string& name) const {
  if (!root_ || name.empty())
    return nullptr;
  return root_->findControl(name);
}

// Adding a listener again has no effect, so it gets each notification once.
void PaintManager::addNotifier(NotifyListener* notifier) {
  if (std::find(notifiers_.begin(), notifiers_.end(), notifier) ==
      notifiers_.end()) {
    notifiers_.push_back(notifier);
  }
}

void PaintManager::removeNotifier(NotifyListener* notifier) {
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), notifier),
                   notifiers_.end());
}

void PaintManager::addPreMessageFilter(MessageFilter* filter) {
  if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end())
    filters_.push_back(filter);
}

void PaintManager::removePreMessageFilter(MessageFilter* filter) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter),
                 filters_.end());
}

void PaintManager::sendNotify(Control* sender,
                              const std::string& type,
                              WParam wParam,
                              LParam lParam) {
  Notification msg;
  msg.type = type;
  msg.sender = sender;
  msg.wParam = wParam;
  msg.lParam = lParam;
  // A notifier may remove itself (a window closing); walk a copy.
  std::vector<NotifyListener*> notifiers = notifiers_;
  for (NotifyListener* notifier : notifiers) {
    // Checking the live list skips a listener that an earlier one removed. One added meanwhile is
    // not in the copy and first hears the next notification.
    if (std::find(notifiers_.begin(), notifiers_.end(), notifier) !=
        notifiers_.end()) {
      notifier->notify(msg);
    }
  }
}

// The manager's own fonts win over the shared ones of the resources; the default font answers for
// an id found in neither.
const FontInfo& PaintManager::getFont(int id) const {
  auto it = fonts_.find(id);
  if (it != fonts_.end())
    return it->second;
  if (const FontInfo* shared = ResourceManager::instance().getFont(id))
    return *shared;
  return ResourceManager::instance().getDefaultFont();
}

void PaintManager::setClientSize(int cx, int cy) {
  clientWidth_ = cx;
  clientHeight_ = cy;
  needUpdate();
}

void PaintManager::needUpdate() {
  if (root_)
    root_->setPos(UiRect{0, 0, clientWidth_, clientHeight_});
  if (window_)
    backend::afterLayout(*this);
  invalidate();
  // A focused control that was hidden or disabled hands the focus on.
  if (focus_ && !focus_->canTakeFocusNow())
    resetFocus();
}

void PaintManager::invalidate() {
  if (window_)
    backend::invalidateNativeWindow(window_);
}

void PaintManager::invalidate(const UiRect& rect) {
  if (window_ && !rect.empty())
    backend::invalidateNativeRect(window_, rect);
}

// True for a point in the caption strip that no clickable control covers. The strip runs from y =
// 0 up to, but not including, the scaled height.
bool PaintManager::isCaptionPoint(int x, int y) const {
  if (captionHeight_ <= 0 || y < 0 || y >= scale(captionHeight_) || !root_)
    return false;
  return root_->findClickableAt(x, y) == nullptr;
}

// Filters run in the order they were added, and the first to handle the message ends the walk. The
// result is written only in that case.
bool PaintManager::preMessageHandler(uint32_t msg,
                                     WParam wParam,
                                     LParam lParam,
                                     LResult& result) {
  std::vector<MessageFilter*> filters = filters_;
  for (MessageFilter* filter : filters) {
    bool handled = false;
    LResult r = filter->messageHandler(msg, wParam, lParam, handled);
    if (handled) {
      result = r;
      return true;
    }
  }
  return false;
}

// True means the message is done, with result 0. A size message is acted on but still returns
// false, so the caller goes on with it.
bool PaintManager::messageHandler(uint32_t msg,
                                  WParam wParam,
                                  LParam lParam,
                                  LResult& result) {
  result = 0;
  switch (msg) {
    case kWmSize:
      setClientSize(lowWord(lParam), highWord(lParam));
      return false;
    case kWmDpiChanged: {
      // The tree first, so that the size message of the move below lays it
      // out once more at the new size and DPI.
      setDpi(static_cast<int>(wParam & 0xFFFF));
      const auto* suggested = reinterpret_cast<const UiRect*>(lParam);
      if (window_ && suggested && !suggested->empty()) {
        backend::moveNativeWindow(window_, suggested->left, suggested->top,
                                  suggested->width(), suggested->height());
      }
      return true;
    }
    case kWmMouseMove:
      onMouseMove(lowWord(lParam), highWord(lParam));
      return true;
    case kWmLButtonDown:
      onMouseDown(lowWord(lParam), highWord(lParam));
      return true;
    case kWmLButtonUp:
      onMouseUp(lowWord(lParam), highWord(lParam));
      return true;
    case kWmMouseLeave:
      onMouseLeave();
      return true;
    case kWmKeyDown:
      return onKeyDown(wParam, lParam);
    default:
      return false;
  }
}

namespace {

Control* clickableAt(Control* root, int x, int y) {
  return root ? root->findClickableAt(x, y) : nullptr;
}

}  // namespace

// A disabled control never becomes hot. During a press, pushed_ stays the same while its pushed
// state follows the pointer, so dragging off the control and back sets it again.
void PaintManager::onMouseMove(int x, int y) {
  Control* target = clickableAt(root_.get(), x, y);
  if (target && !target->isReallyEnabled())
    target = nullptr;
  if (target != hot_) {
    if (hot_)
      hot_->setHot(false);
    hot_ = target;
    if (hot_)
      hot_->setHot(true);
  }
  if (pushed_)
    pushed_->setPushed(pushed_ == target);
}

void PaintManager::onMouseDown(int x, int y) {
  Control* target = clickableAt(root_.get(), x, y);
  if (!target || !target->isReallyEnabled())
    return;
  // A pressed control takes the focus, as the system's buttons do.
  if (target->takesFocus())
    setFocus(target);
  pushed_ = target;
  pushed_->setPushed(true);
}

// A press counts only when released over the same control. pushed_ is cleared first and activate
// comes last, since it may run code that ends the window.
void PaintManager::onMouseUp(int x, int y) {
  Control* pushed = pushed_;
  pushed_ = nullptr;
  if (!pushed)
    return;
  pushed->setPushed(false);
  if (clickableAt(root_.get(), x, y) == pushed)
    pushed->activate();
}

void PaintManager::onMouseLeave() {
  if (hot_)
    hot_->setHot(false);
  hot_ = nullptr;
}

// Only compares and clears pointers, without calling into the control or telling the backend of a
// lost focus.
void PaintManager::forgetControl(Control* control) {
  if (hot_ == control)
    hot_ = nullptr;
  if (pushed_ == control)
    pushed_ = nullptr;
  if (focus_ == control)
    focus_ = nullptr;
}

namespace {

// Collects in tree order, a parent before its children, including controls that cannot take the
// focus at the moment; callers check that themselves.
void collectFocusable(Control* control, std::vector<Control*>* out) {
  if (control->takesFocus())
    out->push_back(control);
  if (auto* container = dynamic_cast<Container*>(control)) {
    for (int i = 0; i < container->getCount(); ++i)
      collectFocusable(container->getItemAt(i), out);
  }
}

bool isTabLayout(const Control* control) {
  return dynamic_cast<const TabLayout*>(control) != nullptr;
}

bool containsTabLayout(Control* control) {
  if (isTabLayout(control))
    return true;
  if (auto* container = dynamic_cast<Container*>(control)) {
    for (int i = 0; i < container->getCount(); ++i) {
      if (containsTabLayout(container->getItemAt(i)))
        return true;
    }
  }
  return false;
}

// On a page of a tab layout: some ancestor is one of its items.
bool isOnPage(const Control* control) {
  for (const Control* c = control; c->getParent(); c = c->getParent()) {
    if (isTabLayout(c->getParent()))
      return true;
  }
  return false;
}

bool isDefaultButton(const Control* control) {
  auto* button = dynamic_cast<const Button*>(control);
  return button && button->isDefault();
}

}  // namespace

// Positive orders come first, ascending; zero and negative ones count as INT_MAX. The stable sort
// keeps tree order among equals: orders 0, 2, 1, 0 come out as 1, 2, then both zeros as they
// stood.
std::vector<Control*> PaintManager::getFocusOrder() const {
  std::vector<Control*> order;
  if (root_)
    collectFocusable(root_.get(), &order);
  std::stable_sort(order.begin(), order.end(), [](Control* a, Control* b) {
    const int ka = a->getFocusOrder() > 0 ? a->getFocusOrder() : INT_MAX;
    const int kb = b->getFocusOrder() > 0 ? b->getFocusOrder() : INT_MAX;
    return ka < kb;
  });
  return order;
}

// Null clears the focus. False means the control cannot take it and nothing changed; setting the
// current focus again returns true without repainting or sending events.
bool PaintManager::setFocus(Control* control) {
  if (control && !control->canTakeFocusNow())
    return false;
  if (control == focus_)
    return true;
  Control* old = focus_;
  focus_ = control;
  if (focusMarkShown_) {
    if (old)
      invalidate(focusMarkRect(*old));
    if (control)
      invalidate(focusMarkRect(*control));
  }
  if (window_)
    backend::focusChanged(*this);
  accessibleChanged(control, AccessibleEvent::kFocus);
  return true;
}

bool PaintManager::moveFocus(bool forward) {
  const std::vector<Control*> order = getFocusOrder();
  const int count = static_cast<int>(order.size());
  if (count == 0)
    return false;
  auto at = std::find(order.begin(), order.end(), focus_);
  // Without a focus, Tab starts at the first control, Shift+Tab at the
  // last.
  int index = at == order.end() ? (forward ? -1 : count)
                                : static_cast<int>(at - order.begin());
  // With three controls and no focus, forward goes from -1 to 0 and backward from 3 to (3 + 2) % 3
  // = 2. The walk visits each control once, the focused one last, so it ends even when no other
  // can take the focus.
  for (int step = 0; step < count; ++step) {
    index = forward ? (index + 1) % count : (index + count - 1) % count;
    if (order[static_cast<size_t>(index)]->canTakeFocusNow())
      return setFocus(order[static_cast<size_t>(index)]);
  }
  return false;
}

// Returns the first match in focus order that can take the focus now. When the tree holds a tab
// layout, controls outside its pages are passed over.
Control* PaintManager::findPageFocus(bool anyControl) const {
  if (!root_)
    return nullptr;
  const bool pages = containsTabLayout(root_.get());
  for (Control* control : getFocusOrder()) {
    if (!control->canTakeFocusNow() || (pages && !isOnPage(control)))
      continue;
    if (anyControl || isDefaultButton(control))
      return control;
  }
  return nullptr;
}

Control* PaintManager::getDefaultFocus() const {
  if (Control* button = findPageFocus(false))
    return button;
  return findPageFocus(true);
}

// Moves to the default focus even if the current one is still usable. Without a candidate, the
// focus is cleared only when its control can no longer hold it.
void PaintManager::resetFocus() {
  if (Control* control = getDefaultFocus()) {
    setFocus(control);
  } else if (focus_ && !focus_->canTakeFocusNow()) {
    setFocus(nullptr);
  }
}

// Grows the control's rectangle on each side by gap plus mark width. If these scale to 2 and 1, a
// control from 10 to 50 gives 7 to 53.
UiRect PaintManager::focusMarkRect(const Control& control) const {
  const UiRect& r = control.getPos();
  const int w = scale(kFocusMarkGap) + scale(control.getFocusWidth());
  return UiRect{r.left - w, r.top - w, r.right + w, r.bottom + w};
}

void PaintManager::showFocusMark() {
  if (focusMarkShown_)
    return;
  focusMarkShown_ = true;
  if (focus_)
    invalidate(focusMarkRect(*focus_));
}

// True means the key is used up; false leaves it for further handling, as with the arrow keys,
// which here only bring up the focus mark.
bool PaintManager::onKeyDown(WParam key, LParam flags) {
  if (!root_)
    return false;
  switch (key) {
    case kKeyTab:
      showFocusMark();
      moveFocus(!backend::isKeyDown(kKeyShift));
      return true;
    case kKeyReturn:
    case kKeySpace: {
      Control* target = focus_;
      if (dynamic_cast<Edit*>(target)) {
        // Space is typed into the field; Enter there is the page's default
        // button, as in the system's dialogs.
        if (key == kKeySpace)
          return false;
        target = findPageFocus(false);
        if (!target)
          return true;
      }
      if (!target)
        return false;
      // A repeat from a held key is still used up but does not activate the control again.
      showFocusMark();
      // A press may end the window: nothing of it is touched afterwards.
      if ((flags & kKeyRepeatBit) == 0)
        target->activate();
      return true;
    }
    case kKeyLeft:
    case kKeyUp:
    case kKeyRight:
    case kKeyDown:
    case kKeyHome:
    case kKeyEnd:
      showFocusMark();
      return false;
    default:
      return false;
  }
}

// Id 0 is sent only for a null control, as when the focus is cleared. A control whose own lookup
// gives 0 is not reported.
void PaintManager::accessibleChanged(Control* control, AccessibleEvent event) {
  if (!window_ || !root_)
    return;
  const int id = control ? accessibleIdOf(*this, control) : 0;
  if (control && id == 0)
    return;  // not exposed
  backend::accessibleEvent(window_, event, id);
}

}  // namespace uikit
}  // namespace korvel
