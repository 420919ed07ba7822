#include "uikit/paint_manager.h"

#include <algorithm>

#include "uikit/backend.h"

namespace korvel {
namespace uikit {

namespace {

void* g_instance = nullptr;

int lowWord(LParam l) {
  return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF);
}
int highWord(LParam l) {
  return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF);
}

}  // namespace

PaintManager::PaintManager() = default;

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

void PaintManager::setDpi(int dpi) {
  dpi = std::clamp(dpi, kMinDpi, kMaxDpi);
  if (dpi == dpi_)
    return;
  dpi_ = dpi;
  needUpdate();
}

void PaintManager::attachDialog(std::unique_ptr<Control> root) {
  reapObjects();
  root_ = std::move(root);
  if (root_)
    root_->setManager(this, nullptr);
  needUpdate();
}

void PaintManager::reapObjects() {
  if (!root_)
    return;
  if (window_)
    backend::beforeReap(*this);
  hot_ = nullptr;
  pushed_ = nullptr;
  std::unique_ptr<Control> root = std::move(root_);
  root.reset();
}

Control* PaintManager::findControl(const std::string& name) const {
  if (!root_ || name.empty())
    return nullptr;
  return root_->findControl(name);
}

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
    if (std::find(notifiers_.begin(), notifiers_.end(), notifier) !=
        notifiers_.end()) {
      notifier->notify(msg);
    }
  }
}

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
}

void PaintManager::invalidate() {
  if (window_)
    backend::invalidateNativeWindow(window_);
}

void PaintManager::invalidate(const UiRect& rect) {
  if (window_ && !rect.empty())
    backend::invalidateNativeRect(window_, rect);
}

bool PaintManager::isCaptionPoint(int x, int y) const {
  if (captionHeight_ <= 0 || y < 0 || y >= scale(captionHeight_) || !root_)
    return false;
  return root_->findClickableAt(x, y) == nullptr;
}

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
    default:
      return false;
  }
}

namespace {

Control* clickableAt(Control* root, int x, int y) {
  return root ? root->findClickableAt(x, y) : nullptr;
}

}  // namespace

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
  pushed_ = target;
  pushed_->setPushed(true);
}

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

void PaintManager::forgetControl(Control* control) {
  if (hot_ == control)
    hot_ = nullptr;
  if (pushed_ == control)
    pushed_ = nullptr;
}

}  // namespace uikit
}  // namespace korvel
