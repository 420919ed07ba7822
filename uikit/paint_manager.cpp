#include "uikit/paint_manager.h"

#include <algorithm>

#include "uikit/backend.h"

namespace korvel {
namespace uikit {

namespace {

void* g_instance = nullptr;

int LowWord(LParam l) {
  return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF);
}
int HighWord(LParam l) {
  return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF);
}

}  // namespace

PaintManager::PaintManager() = default;

PaintManager::~PaintManager() {
  ReapObjects();
  Detach();
}

void PaintManager::Detach() {
  if (m_window)
    backend::AttachManager(m_window, nullptr);
  m_window = nullptr;
}

void PaintManager::SetInstance(void* instance) {
  g_instance = instance;
}

void* PaintManager::GetInstance() {
  return g_instance;
}

void PaintManager::SetResourceType(ResourceType type) {
  ResourceManager::Instance().SetResourceType(type);
}

bool PaintManager::SetResourceZip(const std::string& path,
                                     bool cached,
                                     const std::string& password) {
  return ResourceManager::Instance().SetResourceZip(path, cached, password);
}

bool PaintManager::LoadResource(const std::string& name, const char* type) {
  return ResourceManager::Instance().LoadResource(name, type);
}

void PaintManager::Init(UiHandle window) {
  m_window = window;
  backend::AttachManager(window, this);
}

void PaintManager::AttachDialog(std::unique_ptr<Control> root) {
  ReapObjects();
  m_root = std::move(root);
  if (m_root)
    m_root->SetManager(this, nullptr);
  NeedUpdate();
}

void PaintManager::ReapObjects() {
  if (!m_root)
    return;
  if (m_window)
    backend::BeforeReap(*this);
  m_hot = nullptr;
  m_pushed = nullptr;
  std::unique_ptr<Control> root = std::move(m_root);
  root.reset();
}

Control* PaintManager::FindControl(const std::string& name) const {
  if (!m_root || name.empty())
    return nullptr;
  return m_root->FindControl(name);
}

void PaintManager::AddNotifier(NotifyListener* notifier) {
  if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) ==
      m_notifiers.end()) {
    m_notifiers.push_back(notifier);
  }
}

void PaintManager::RemoveNotifier(NotifyListener* notifier) {
  m_notifiers.erase(
      std::remove(m_notifiers.begin(), m_notifiers.end(), notifier),
      m_notifiers.end());
}

void PaintManager::AddPreMessageFilter(MessageFilter* filter) {
  if (std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end())
    m_filters.push_back(filter);
}

void PaintManager::RemovePreMessageFilter(MessageFilter* filter) {
  m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), filter),
                  m_filters.end());
}

void PaintManager::SendNotify(Control* sender,
                                 const std::string& type,
                                 WParam wParam,
                                 LParam lParam) {
  Notification msg;
  msg.type = type;
  msg.sender = sender;
  msg.wParam = wParam;
  msg.lParam = lParam;
  // A notifier may remove itself (a window closing); walk a copy.
  std::vector<NotifyListener*> notifiers = m_notifiers;
  for (NotifyListener* notifier : notifiers) {
    if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) !=
        m_notifiers.end()) {
      notifier->Notify(msg);
    }
  }
}

const FontInfo& PaintManager::GetFont(int id) const {
  auto it = m_fonts.find(id);
  if (it != m_fonts.end())
    return it->second;
  if (const FontInfo* shared = ResourceManager::Instance().GetFont(id))
    return *shared;
  return ResourceManager::Instance().GetDefaultFont();
}

void PaintManager::SetClientSize(int cx, int cy) {
  m_clientWidth = cx;
  m_clientHeight = cy;
  NeedUpdate();
}

void PaintManager::NeedUpdate() {
  if (m_root)
    m_root->SetPos(UiRect{0, 0, m_clientWidth, m_clientHeight});
  if (m_window)
    backend::AfterLayout(*this);
  Invalidate();
}

void PaintManager::Invalidate() {
  if (m_window)
    backend::InvalidateNativeWindow(m_window);
}

void PaintManager::Invalidate(const UiRect& rect) {
  if (m_window && !rect.empty())
    backend::InvalidateNativeRect(m_window, rect);
}

bool PaintManager::IsCaptionPoint(int x, int y) const {
  if (m_captionHeight <= 0 || y < 0 || y >= m_captionHeight || !m_root)
    return false;
  return m_root->FindClickableAt(x, y) == nullptr;
}

bool PaintManager::PreMessageHandler(uint32_t msg,
                                        WParam wParam,
                                        LParam lParam,
                                        LResult& result) {
  std::vector<MessageFilter*> filters = m_filters;
  for (MessageFilter* filter : filters) {
    bool handled = false;
    LResult r = filter->MessageHandler(msg, wParam, lParam, handled);
    if (handled) {
      result = r;
      return true;
    }
  }
  return false;
}

bool PaintManager::MessageHandler(uint32_t msg,
                                     WParam,
                                     LParam lParam,
                                     LResult& result) {
  result = 0;
  switch (msg) {
    case kWmSize:
      SetClientSize(LowWord(lParam), HighWord(lParam));
      return false;
    case kWmMouseMove:
      OnMouseMove(LowWord(lParam), HighWord(lParam));
      return true;
    case kWmLButtonDown:
      OnMouseDown(LowWord(lParam), HighWord(lParam));
      return true;
    case kWmLButtonUp:
      OnMouseUp(LowWord(lParam), HighWord(lParam));
      return true;
    case kWmMouseLeave:
      OnMouseLeave();
      return true;
    default:
      return false;
  }
}

namespace {

Control* ClickableAt(Control* root, int x, int y) {
  return root ? root->FindClickableAt(x, y) : nullptr;
}

}  // namespace

void PaintManager::OnMouseMove(int x, int y) {
  Control* target = ClickableAt(m_root.get(), x, y);
  if (target && !target->IsReallyEnabled())
    target = nullptr;
  if (target != m_hot) {
    if (m_hot)
      m_hot->SetHot(false);
    m_hot = target;
    if (m_hot)
      m_hot->SetHot(true);
  }
  if (m_pushed)
    m_pushed->SetPushed(m_pushed == target);
}

void PaintManager::OnMouseDown(int x, int y) {
  Control* target = ClickableAt(m_root.get(), x, y);
  if (!target || !target->IsReallyEnabled())
    return;
  m_pushed = target;
  m_pushed->SetPushed(true);
}

void PaintManager::OnMouseUp(int x, int y) {
  Control* pushed = m_pushed;
  m_pushed = nullptr;
  if (!pushed)
    return;
  pushed->SetPushed(false);
  if (ClickableAt(m_root.get(), x, y) == pushed)
    pushed->Activate();
}

void PaintManager::OnMouseLeave() {
  if (m_hot)
    m_hot->SetHot(false);
  m_hot = nullptr;
}

void PaintManager::ForgetControl(Control* control) {
  if (m_hot == control)
    m_hot = nullptr;
  if (m_pushed == control)
    m_pushed = nullptr;
}

}  // namespace uikit
}  // namespace korvel
