#include "uikit/win32/accessible_win.h"

#include <oleacc.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "uikit/accessibility.h"
#include "uikit/controls.h"

namespace korvel {
namespace uikit {
namespace win32 {

namespace {

// A window's client area and its controls, as simple elements (child ids,
// no objects of their own). The questions about the client area itself
// (its name, role, place, parent) go to the system's standard object of
// the window.
class WindowAccessible final : public IAccessible {
 public:
  WindowAccessible(HWND hwnd, PaintManager* manager)
      : hwnd_(hwnd), manager_(manager) {
    CreateStdAccessibleObject(hwnd, OBJID_CLIENT, __uuidof(IAccessible),
                              reinterpret_cast<void**>(&standard_));
  }
  WindowAccessible(const WindowAccessible&) = delete;
  WindowAccessible& operator=(const WindowAccessible&) = delete;

  // The window goes: every later call fails.
  void disconnect() {
    manager_ = nullptr;
    if (standard_) {
      standard_->Release();
      standard_ = nullptr;
    }
    if (annotations_) {
      for (HWND box : namedBoxes_) {
        annotations_->ClearHwndProps(box, OBJID_CLIENT, CHILDID_SELF,
                                     &PROPID_ACC_NAME, 1);
      }
      namedBoxes_.clear();
      annotations_->Release();
      annotations_ = nullptr;
    }
  }

  // The system's own object of a native edit box takes its name from a
  // label window beside it, and the kit draws its labels: each box gets
  // its control's name through the system's annotation service. Done at
  // the window's first question, so that the service is loaded only when
  // a screen reader is at work. Where the service cannot name a box, the
  // box keeps no name of its own (its child element here has one).
  void nameEditBoxes() {
    if (!manager_)
      return;
    for (Control* control : accessibleControls(*manager_)) {
      auto* edit = dynamic_cast<Edit*>(control);
      if (!edit || !edit->nativeHandle)
        continue;
      const std::string name = edit->getAccessibleName();
      if (name.empty())
        continue;
      if (!annotations_ &&
          FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr,
                                  CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                  reinterpret_cast<void**>(&annotations_)))) {
        annotations_ = nullptr;
        return;
      }
      HWND box = static_cast<HWND>(edit->nativeHandle);
      const std::wstring wide = ansiToWide(name.data(), name.size());
      if (SUCCEEDED(annotations_->SetHwndPropStr(
              box, OBJID_CLIENT, CHILDID_SELF, PROPID_ACC_NAME, wide.c_str())))
        namedBoxes_.push_back(box);
    }
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out)
      return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) ||
        riid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0)
      delete this;
    return left;
  }

  // IDispatch: clients call the IAccessible methods themselves; there is
  // no type information to script them by.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count)
      return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID,
                                   REFIID,
                                   LCID,
                                   WORD,
                                   DISPPARAMS*,
                                   VARIANT*,
                                   EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (!parent)
      return E_POINTER;
    *parent = nullptr;
    if (!manager_)
      return RPC_E_DISCONNECTED;
    return standard_ ? standard_->get_accParent(parent) : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    if (!count)
      return E_POINTER;
    if (!manager_)
      return RPC_E_DISCONNECTED;
    *count = static_cast<LONG>(accessibleControls(*manager_).size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child,
                                         IDispatch** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    Control* control = nullptr;
    HRESULT hr = find(child, &control);
    if (FAILED(hr))
      return hr;
    // The controls are simple elements: the client asks this object about
    // them by their ids.
    return control ? S_FALSE : E_INVALIDARG;
  }

  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    return text(child, name, &IAccessible::get_accName,
                [](const Control& c) { return c.getAccessibleName(); });
  }

  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return text(child, value, &IAccessible::get_accValue,
                [](const Control& c) { return c.getAccessibleValue(); });
  }

  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child,
                                               BSTR* description) override {
    return text(child, description, &IAccessible::get_accDescription,
                [](const Control&) { return std::string(); });
  }

  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (!role)
      return E_POINTER;
    VariantInit(role);
    Control* control = nullptr;
    HRESULT hr = find(child, &control);
    if (FAILED(hr))
      return hr;
    if (!control) {
      if (standard_)
        return standard_->get_accRole(child, role);
      V_VT(role) = VT_I4;
      V_I4(role) = ROLE_SYSTEM_CLIENT;
      return S_OK;
    }
    V_VT(role) = VT_I4;
    V_I4(role) = systemRole(control->getAccessibleRole());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child,
                                         VARIANT* state) override {
    if (!state)
      return E_POINTER;
    VariantInit(state);
    Control* control = nullptr;
    HRESULT hr = find(child, &control);
    if (FAILED(hr))
      return hr;
    if (!control) {
      if (standard_)
        return standard_->get_accState(child, state);
      V_VT(state) = VT_I4;
      V_I4(state) = 0;
      return S_OK;
    }
    V_VT(state) = VT_I4;
    V_I4(state) = systemState(*control);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return text(child, help, &IAccessible::get_accHelp,
                [](const Control&) { return std::string(); });
  }

  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file,
                                             VARIANT child,
                                             LONG* topic) override {
    if (!file || !topic)
      return E_POINTER;
    *file = nullptr;
    *topic = 0;
    Control* control = nullptr;
    HRESULT hr = find(child, &control);
    if (FAILED(hr))
      return hr;
    if (!control && standard_)
      return standard_->get_accHelpTopic(file, child, topic);
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child,
                                                    BSTR* shortcut) override {
    return text(child, shortcut, &IAccessible::get_accKeyboardShortcut,
                [](const Control&) { return std::string(); });
  }

  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
    if (!focus)
      return E_POINTER;
    VariantInit(focus);
    if (!manager_)
      return RPC_E_DISCONNECTED;
    HWND owner = GetFocus();
    if (owner != hwnd_ && !IsChild(hwnd_, owner))
      return S_FALSE;  // the keyboard is elsewhere
    V_VT(focus) = VT_I4;
    V_I4(focus) = accessibleIdOf(*manager_, manager_->getFocus());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
    if (!selection)
      return E_POINTER;
    VariantInit(selection);
    return manager_ ? S_FALSE : RPC_E_DISCONNECTED;
  }

  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child,
                                                 BSTR* action) override {
    return text(child, action, &IAccessible::get_accDefaultAction,
                [](const Control& c) { return accessibleDefaultAction(c); });
  }

  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
    Control* control = nullptr;
    HRESULT hr = find(child, &control);
    if (FAILED(hr))
      return hr;
    if ((flags & SELFLAG_TAKEFOCUS) == 0 ||
        (flags & ~static_cast<LONG>(SELFLAG_TAKEFOCUS)) != 0)
      return DISP_E_MEMBERNOTFOUND;  // nothing here is selected, only focused
    if (!control) {
      SetFocus(hwnd_);
      return S_OK;
    }
    return manager_->setFocus(control) ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE accLocation(LONG* left,
                                        LONG* top,
                                        LONG* width,
                                        LONG* height,
                                        VARIANT child) override {
    if (!left || !top || !width || !height)
      return E_POINTER;
    *left = *top = *width = *height = 0;
    Control* control = nullptr;
    HRESULT hr = find(child, &control);
    if (FAILED(hr))
      return hr;
    if (!control) {
      if (standard_)
        return standard_->accLocation(left, top, width, height, child);
      return DISP_E_MEMBERNOTFOUND;
    }
    if (!control->isReallyVisible())
      return S_FALSE;  // no place on screen
    const UiRect& r = control->getPos();
    POINT origin{r.left, r.top};
    ClientToScreen(hwnd_, &origin);
    *left = origin.x;
    *top = origin.y;
    *width = r.width();
    *height = r.height();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction,
                                        VARIANT start,
                                        VARIANT* end) override {
    if (!end)
      return E_POINTER;
    VariantInit(end);
    Control* control = nullptr;
    HRESULT hr = find(start, &control);
    if (FAILED(hr))
      return hr;
    const bool toChild =
        direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD;
    int reached = 0;
    if (!control) {
      // From the client area: into its children, or to the window's other
      // parts, as the system's object knows them.
      if (!toChild) {
        return standard_ ? standard_->accNavigate(direction, start, end)
                         : S_FALSE;
      }
      reached = accessibleNavigate(*manager_, 0,
                                   direction == NAVDIR_FIRSTCHILD
                                       ? AccessibleDirection::kFirst
                                       : AccessibleDirection::kLast);
    } else {
      if (toChild)
        return E_INVALIDARG;  // a simple element has no children
      const int from = V_I4(&start);
      switch (direction) {
        case NAVDIR_NEXT:
          reached =
              accessibleNavigate(*manager_, from, AccessibleDirection::kNext);
          break;
        case NAVDIR_PREVIOUS:
          reached = accessibleNavigate(*manager_, from,
                                       AccessibleDirection::kPrevious);
          break;
        case NAVDIR_UP:
          reached =
              accessibleNavigate(*manager_, from, AccessibleDirection::kUp);
          break;
        case NAVDIR_DOWN:
          reached =
              accessibleNavigate(*manager_, from, AccessibleDirection::kDown);
          break;
        case NAVDIR_LEFT:
          reached =
              accessibleNavigate(*manager_, from, AccessibleDirection::kLeft);
          break;
        case NAVDIR_RIGHT:
          reached =
              accessibleNavigate(*manager_, from, AccessibleDirection::kRight);
          break;
        default:
          return E_INVALIDARG;
      }
    }
    if (reached == 0)
      return S_FALSE;
    V_VT(end) = VT_I4;
    V_I4(end) = reached;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* hit) override {
    if (!hit)
      return E_POINTER;
    VariantInit(hit);
    if (!manager_)
      return RPC_E_DISCONNECTED;
    POINT pt{x, y};
    ScreenToClient(hwnd_, &pt);
    RECT client;
    GetClientRect(hwnd_, &client);
    if (!PtInRect(&client, pt))
      return S_FALSE;
    V_VT(hit) = VT_I4;
    V_I4(hit) = accessibleHitTest(*manager_, pt.x, pt.y);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    Control* control = nullptr;
    HRESULT hr = find(child, &control);
    if (FAILED(hr))
      return hr;
    if (!control) {
      return standard_ ? standard_->accDoDefaultAction(child)
                       : DISP_E_MEMBERNOTFOUND;
    }
    if (accessibleDefaultAction(*control).empty())
      return DISP_E_MEMBERNOTFOUND;
    if (!control->isReallyVisible() || !control->isReallyEnabled())
      return E_FAIL;
    // A press may open a dialog with a loop of its own or end the window:
    // it runs after this call has returned to the client.
    if (!PostMessageA(hwnd_, kAccessibleActionMessage,
                      static_cast<WPARAM>(V_I4(&child)), 0))
      return E_FAIL;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override {
    return E_NOTIMPL;
  }

 private:
  ~WindowAccessible() { disconnect(); }

  // The control of a child id; null for the client area itself.
  HRESULT find(const VARIANT& child, Control** control) {
    *control = nullptr;
    if (!manager_)
      return RPC_E_DISCONNECTED;
    if (V_VT(&child) != VT_I4)
      return E_INVALIDARG;
    if (V_I4(&child) == CHILDID_SELF)
      return S_OK;
    *control = accessibleControl(*manager_, V_I4(&child));
    return *control ? S_OK : E_INVALIDARG;
  }

  // A text of a child, or the standard object's for the client area. An
  // empty text is no text (DISP_E_MEMBERNOTFOUND would say the property
  // does not exist; S_FALSE with no string is the answer for "none").
  template <typename Read>
  HRESULT text(const VARIANT& child,
               BSTR* out,
               HRESULT (STDMETHODCALLTYPE IAccessible::*standardRead)(VARIANT,
                                                                      BSTR*),
               Read read) {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    Control* control = nullptr;
    HRESULT hr = find(child, &control);
    if (FAILED(hr))
      return hr;
    if (!control) {
      return standard_ ? (standard_->*standardRead)(child, out)
                       : DISP_E_MEMBERNOTFOUND;
    }
    const std::string ansi = read(*control);
    if (ansi.empty())
      return S_FALSE;
    const std::wstring wide = ansiToWide(ansi.data(), ansi.size());
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  static LONG systemRole(AccessibleRole role) {
    switch (role) {
      case AccessibleRole::kPushButton:
        return ROLE_SYSTEM_PUSHBUTTON;
      case AccessibleRole::kCheckBox:
        return ROLE_SYSTEM_CHECKBUTTON;
      case AccessibleRole::kRadioButton:
        return ROLE_SYSTEM_RADIOBUTTON;
      case AccessibleRole::kLink:
        return ROLE_SYSTEM_LINK;
      case AccessibleRole::kProgressBar:
        return ROLE_SYSTEM_PROGRESSBAR;
      case AccessibleRole::kEditableText:
        return ROLE_SYSTEM_TEXT;
      case AccessibleRole::kStaticText:
      case AccessibleRole::kNone:
        break;
    }
    return ROLE_SYSTEM_STATICTEXT;
  }

  LONG systemState(const Control& control) const {
    const uint32_t state = accessibleStateOf(*manager_, control);
    LONG bits = 0;
    // Focused only while the window has the keyboard, as the system's own
    // controls say it.
    HWND owner = GetFocus();
    if ((state & kStateFocused) && (owner == hwnd_ || IsChild(hwnd_, owner)))
      bits |= STATE_SYSTEM_FOCUSED;
    if (state & kStateFocusable)
      bits |= STATE_SYSTEM_FOCUSABLE;
    if (state & kStateChecked)
      bits |= STATE_SYSTEM_CHECKED;
    if (state & kStateUnavailable)
      bits |= STATE_SYSTEM_UNAVAILABLE;
    if (state & kStateInvisible)
      bits |= STATE_SYSTEM_INVISIBLE;
    if (state & kStateDefault)
      bits |= STATE_SYSTEM_DEFAULT;
    if (state & kStateReadOnly)
      bits |= STATE_SYSTEM_READONLY;
    if (control.getAccessibleRole() == AccessibleRole::kLink)
      bits |= STATE_SYSTEM_LINKED;
    if (control.isHot())
      bits |= STATE_SYSTEM_HOTTRACKED;
    if (control.isPushed())
      bits |= STATE_SYSTEM_PRESSED;
    return bits;
  }

  std::atomic<ULONG> references_{1};
  HWND hwnd_;
  PaintManager* manager_;
  IAccessible* standard_ = nullptr;
  IAccPropServices* annotations_ = nullptr;
  std::vector<HWND> namedBoxes_;
};

std::mutex g_lock;
std::map<HWND, WindowAccessible*> g_objects;

}  // namespace

LRESULT accessibleObjectResult(HWND hwnd,
                               PaintManager& manager,
                               WPARAM wParam) {
  WindowAccessible* object = nullptr;
  bool made = false;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    WindowAccessible*& kept = g_objects[hwnd];
    if (!kept) {
      kept = new WindowAccessible(hwnd, &manager);
      made = true;
    }
    object = kept;
    object->AddRef();
  }
  if (made)
    object->nameEditBoxes();
  const LRESULT result =
      LresultFromObject(__uuidof(IAccessible), wParam, object);
  object->Release();
  return result > 0 ? result : 0;
}

void releaseAccessibleObject(HWND hwnd) {
  WindowAccessible* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_objects.find(hwnd);
    if (it == g_objects.end())
      return;
    object = it->second;
    g_objects.erase(it);
  }
  object->disconnect();
  // Clients in other processes hold proxies: they are told it is gone.
  CoDisconnectObject(object, 0);
  object->Release();
}

void runAccessibleAction(PaintManager& manager, int childId) {
  if (Control* control = accessibleControl(manager, childId))
    doAccessibleDefaultAction(*control);
}

void notifyAccessibleEvent(HWND hwnd, AccessibleEvent event, int childId) {
  DWORD type = EVENT_OBJECT_STATECHANGE;
  switch (event) {
    case AccessibleEvent::kFocus:
      type = EVENT_OBJECT_FOCUS;
      break;
    case AccessibleEvent::kStateChange:
      type = EVENT_OBJECT_STATECHANGE;
      break;
    case AccessibleEvent::kValueChange:
      type = EVENT_OBJECT_VALUECHANGE;
      break;
    case AccessibleEvent::kNameChange:
      type = EVENT_OBJECT_NAMECHANGE;
      break;
  }
  NotifyWinEvent(type, hwnd, OBJID_CLIENT,
                 childId > 0 ? static_cast<LONG>(childId) : CHILDID_SELF);
}

}  // namespace win32
}  // namespace uikit
}  // namespace korvel
