// A small screen-reader stand-in for the whole-run tests: it reads another
// process's window through the system's accessibility interface, as a
// screen reader does, hears its events, and writes what it found to a
// file (UTF-8), one line each:
//
//   korvel_accessibility_client OUT PID tree
//       the client area of the process's window that takes input (its
//       enabled, visible top-level window) and every child:
//       "tree\t<label>", then "<id>\t<role>\t<state>\t<name>\t<value>\t
//       <left>,<top>,<width>,<height>" each (id 0 is the client area), then
//       "focus\t<id>";
//   korvel_accessibility_client OUT PID install OPTION BUTTON BAR
//       an install as a screen reader's user makes it: the tree ("tree
//       options"); the default action of the child named OPTION
//       ("pressed\t<id>") and, once it is checked, the tree again ("tree
//       checked"); the default action of BUTTON; then every value that the
//       child named BAR shows while it is visible ("value\t<value>") until
//       the window is gone. Meanwhile the window's focus, state, name and
//       value events: "event\t<kind>\t<child id>".
//
// Names are given in the system's code page, as arguments are. The file
// ends with "end" when the client did what it was asked (exit code 0);
// exit code 1 is a usage error, 2 no window or no such child, 3 a failed
// call of the accessibility interface (the file says which, with its
// HRESULT).

#include <windows.h>

#include <oleacc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

FILE* g_out = nullptr;

std::string utf8(const wchar_t* text, size_t length) {
  if (!text || length == 0)
    return std::string();
  const int size = WideCharToMultiByte(
      CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], size,
                      nullptr, nullptr);
  return out;
}

// An argument in the system's code page, as UTF-8.
std::string fromAnsi(const char* text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (size <= 1)
    return std::string();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], size);
  return utf8(wide.data(), wide.size() - 1);
}

std::string fromBstr(BSTR text) {
  std::string out = text ? utf8(text, SysStringLen(text)) : std::string();
  SysFreeString(text);
  return out;
}

int fail(const char* call, HRESULT hr) {
  std::fprintf(g_out, "failed\t%s\t0x%08lx\n", call,
               static_cast<unsigned long>(hr));
  return 3;
}

struct Search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK visit(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == search->pid && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND windowOf(DWORD pid) {
  Search search{pid, nullptr};
  EnumWindows(&visit, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

const char* roleName(LONG role) {
  switch (role) {
    case ROLE_SYSTEM_CLIENT:
      return "client";
    case ROLE_SYSTEM_PUSHBUTTON:
      return "pushbutton";
    case ROLE_SYSTEM_CHECKBUTTON:
      return "checkbox";
    case ROLE_SYSTEM_RADIOBUTTON:
      return "radiobutton";
    case ROLE_SYSTEM_LINK:
      return "link";
    case ROLE_SYSTEM_PROGRESSBAR:
      return "progressbar";
    case ROLE_SYSTEM_STATICTEXT:
      return "statictext";
    case ROLE_SYSTEM_TEXT:
      return "editabletext";
    default:
      return "other";
  }
}

std::string stateNames(LONG state) {
  const struct {
    LONG bit;
    const char* name;
  } names[] = {
      {STATE_SYSTEM_FOCUSED, "focused"},
      {STATE_SYSTEM_FOCUSABLE, "focusable"},
      {STATE_SYSTEM_CHECKED, "checked"},
      {STATE_SYSTEM_UNAVAILABLE, "unavailable"},
      {STATE_SYSTEM_INVISIBLE, "invisible"},
      {STATE_SYSTEM_DEFAULT, "default"},
      {STATE_SYSTEM_READONLY, "readonly"},
      {STATE_SYSTEM_LINKED, "linked"},
  };
  std::string out;
  for (const auto& n : names) {
    if (state & n.bit)
      out += std::string(out.empty() ? "" : "+") + n.name;
  }
  return out.empty() ? "normal" : out;
}

VARIANT childId(LONG id) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  V_I4(&v) = id;
  return v;
}

// One line of the tree; false (with the failure written) when a question
// failed.
bool describe(IAccessible* window, LONG id, int* code) {
  VARIANT child = childId(id);
  BSTR name = nullptr;
  HRESULT hr = window->get_accName(child, &name);
  if (FAILED(hr)) {
    *code = fail("get_accName", hr);
    return false;
  }
  BSTR value = nullptr;
  hr = window->get_accValue(child, &value);
  if (FAILED(hr) && hr != DISP_E_MEMBERNOTFOUND) {
    *code = fail("get_accValue", hr);
    return false;
  }
  VARIANT role;
  VariantInit(&role);
  hr = window->get_accRole(child, &role);
  if (FAILED(hr) || V_VT(&role) != VT_I4) {
    *code = fail("get_accRole", hr);
    return false;
  }
  VARIANT state;
  VariantInit(&state);
  hr = window->get_accState(child, &state);
  if (FAILED(hr) || V_VT(&state) != VT_I4) {
    *code = fail("get_accState", hr);
    return false;
  }
  LONG left = 0, top = 0, width = 0, height = 0;
  window->accLocation(&left, &top, &width, &height, child);
  std::fprintf(g_out, "%ld\t%s\t%s\t%s\t%s\t%ld,%ld,%ld,%ld\n",
               static_cast<long>(id), roleName(V_I4(&role)),
               stateNames(V_I4(&state)).c_str(), fromBstr(name).c_str(),
               fromBstr(value).c_str(), static_cast<long>(left),
               static_cast<long>(top), static_cast<long>(width),
               static_cast<long>(height));
  return true;
}

// The child ids of the window's children, through AccessibleChildren as a
// screen reader walks them.
bool children(IAccessible* window, std::vector<LONG>* ids, int* code) {
  LONG count = 0;
  HRESULT hr = window->get_accChildCount(&count);
  if (FAILED(hr)) {
    *code = fail("get_accChildCount", hr);
    return false;
  }
  std::vector<VARIANT> found(static_cast<size_t>(count));
  LONG obtained = 0;
  hr = AccessibleChildren(window, 0, count, found.data(), &obtained);
  if (FAILED(hr)) {
    *code = fail("AccessibleChildren", hr);
    return false;
  }
  for (LONG i = 0; i < obtained; ++i) {
    VARIANT& v = found[static_cast<size_t>(i)];
    if (V_VT(&v) == VT_I4) {
      ids->push_back(V_I4(&v));
    } else if (V_VT(&v) == VT_DISPATCH && V_DISPATCH(&v)) {
      V_DISPATCH(&v)->Release();  // the kit's children are simple elements
    }
  }
  return true;
}

int tree(IAccessible* window) {
  int code = 0;
  if (!describe(window, CHILDID_SELF, &code))
    return code;
  std::vector<LONG> ids;
  if (!children(window, &ids, &code))
    return code;
  for (LONG id : ids) {
    if (!describe(window, id, &code))
      return code;
  }
  VARIANT focus;
  VariantInit(&focus);
  HRESULT hr = window->get_accFocus(&focus);
  if (FAILED(hr))
    return fail("get_accFocus", hr);
  std::fprintf(g_out, "focus\t%ld\n",
               V_VT(&focus) == VT_I4 ? static_cast<long>(V_I4(&focus)) : -1L);
  return 0;
}

// The id of the first child named `wanted`; 0 when there is none.
LONG childNamed(IAccessible* window, const std::string& wanted) {
  std::vector<LONG> ids;
  int code = 0;
  if (!children(window, &ids, &code))
    return 0;
  for (LONG id : ids) {
    BSTR name = nullptr;
    if (SUCCEEDED(window->get_accName(childId(id), &name)) &&
        fromBstr(name) == wanted)
      return id;
  }
  return 0;
}

HWND g_watched = nullptr;

void CALLBACK onEvent(HWINEVENTHOOK,
                      DWORD event,
                      HWND hwnd,
                      LONG object,
                      LONG child,
                      DWORD,
                      DWORD) {
  if (hwnd != g_watched || object != OBJID_CLIENT)
    return;
  const char* name = nullptr;
  switch (event) {
    case EVENT_OBJECT_FOCUS:
      name = "focus";
      break;
    case EVENT_OBJECT_STATECHANGE:
      name = "state";
      break;
    case EVENT_OBJECT_NAMECHANGE:
      name = "name";
      break;
    case EVENT_OBJECT_VALUECHANGE:
      name = "value";
      break;
    default:
      return;
  }
  std::fprintf(g_out, "event\t%s\t%ld\n", name, static_cast<long>(child));
}

// Lets the events in for `milliseconds`.
void pump(DWORD milliseconds) {
  const DWORD start = GetTickCount();
  do {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  } while (GetTickCount() - start < milliseconds);
}

LONG stateOf(IAccessible* window, LONG id) {
  VARIANT state;
  VariantInit(&state);
  if (FAILED(window->get_accState(childId(id), &state)) ||
      V_VT(&state) != VT_I4)
    return -1;
  return V_I4(&state);
}

int pressNamed(IAccessible* window, const std::string& name, LONG* id) {
  *id = childNamed(window, name);
  if (*id == 0) {
    std::fprintf(g_out, "no child named %s\n", name.c_str());
    return 2;
  }
  HRESULT hr = window->accDoDefaultAction(childId(*id));
  if (FAILED(hr))
    return fail("accDoDefaultAction", hr);
  std::fprintf(g_out, "pressed\t%ld\n", static_cast<long>(*id));
  return 0;
}

int install(HWND hwnd,
            IAccessible* window,
            DWORD pid,
            const std::string& option,
            const std::string& button,
            const std::string& bar) {
  g_watched = hwnd;
  HWINEVENTHOOK hook =
      SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr,
                      &onEvent, pid, 0, WINEVENT_OUTOFCONTEXT);
  if (!hook)
    return fail("SetWinEventHook", HRESULT_FROM_WIN32(GetLastError()));
  int code = 0;
  LONG id = 0;
  std::fprintf(g_out, "tree\toptions\n");
  if ((code = tree(window)) != 0 ||
      (code = pressNamed(window, option, &id)) != 0) {
    UnhookWinEvent(hook);
    return code;
  }
  // The press runs in the window's own time.
  for (int i = 0; i < 500; ++i) {
    const LONG state = stateOf(window, id);
    if (state >= 0 && (state & STATE_SYSTEM_CHECKED))
      break;
    pump(20);
  }
  std::fprintf(g_out, "tree\tchecked\n");
  if ((code = tree(window)) != 0 ||
      (code = pressNamed(window, button, &id)) != 0) {
    UnhookWinEvent(hook);
    return code;
  }
  const LONG barId = childNamed(window, bar);
  std::string last;
  const DWORD start = GetTickCount();
  while (IsWindow(hwnd) && GetTickCount() - start < 180000) {
    BSTR value = nullptr;
    const LONG state = stateOf(window, barId);
    if (state >= 0 && (state & STATE_SYSTEM_INVISIBLE) == 0 &&
        SUCCEEDED(window->get_accValue(childId(barId), &value))) {
      const std::string text = fromBstr(value);
      if (text != last)
        std::fprintf(g_out, "value\t%s\n", text.c_str());
      last = text;
    }
    pump(50);
  }
  UnhookWinEvent(hook);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4)
    return 1;
  g_out = std::fopen(argv[1], "wb");
  if (!g_out)
    return 1;
  const DWORD pid = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  const std::string command = argv[3];
  HWND hwnd = windowOf(pid);
  if (!hwnd) {
    std::fprintf(g_out, "no window of process %lu\n",
                 static_cast<unsigned long>(pid));
    std::fclose(g_out);
    return 2;
  }
  int code = 1;
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    IAccessible* window = nullptr;
    HRESULT hr = AccessibleObjectFromWindow(
        hwnd, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
        reinterpret_cast<void**>(&window));
    if (FAILED(hr) || !window) {
      code = fail("AccessibleObjectFromWindow", hr);
    } else {
      if (command == "tree") {
        std::fprintf(g_out, "tree\t%s\n", command.c_str());
        code = tree(window);
      } else if (command == "install" && argc >= 7) {
        code = install(hwnd, window, pid, fromAnsi(argv[4]), fromAnsi(argv[5]),
                       fromAnsi(argv[6]));
      }
      window->Release();
    }
    CoUninitialize();
  }
  if (code == 0)
    std::fprintf(g_out, "end\n");
  std::fclose(g_out);
  return code;
}
