/*
 * Provides the shell services on Windows through the ANSI shell functions and the COM shell link
 * object. Saving and loading a link follow the same path: enter a COM apartment, create the link
 * object, ask it for its file interface, then move the fields and the file through the two. Item
 * lists returned by the shell belong to the caller and are freed here once a path has been read
 * from them.
 */
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/shell.h"
#include "platform/shell_system.h"
#include "platform/startup.h"
#include "platform/text_codec.h"

namespace korvel {
namespace platform {

namespace {

// Releases a COM interface at the end of a scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_)
      p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For calls that return an interface through a void** parameter. It overwrites the pointer
  // without releasing it, so it may be used only while the object is still empty.
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// Accepts both kinds of slash: "C:\Work\" becomes "C:\Work".
std::string withoutTrailingSeparator(std::string path) {
  // A drive root keeps its separator ("C:\").
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
    path.pop_back();
  return path;
}

}  // namespace

std::string knownFolderPath(KnownFolder folder) {
  char path[MAX_PATH] = {0};
  if (folder == KnownFolder::kProgramFiles) {
    LPITEMIDLIST location = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_PROGRAM_FILES,
                                          &location)) ||
        location == nullptr) {
      return std::string();
    }
    BOOL ok = SHGetPathFromIDListA(location, path);
    // Freed before the result is examined, so a failed conversion does not leak the list.
    CoTaskMemFree(location);
    return ok ? withoutTrailingSeparator(path) : std::string();
  }
  // The last argument, FALSE, asks the shell not to create the folder if it is missing.
  if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_DESKTOP, FALSE))
    return std::string();
  return withoutTrailingSeparator(path);
}

namespace internal {

FolderChoice systemBrowseForFolder(const std::string& title) {
  char displayName[MAX_PATH] = {0};
  BROWSEINFOA info{};
  info.hwndOwner = nullptr;
  info.pidlRoot = nullptr;
  // The shell writes the item's display name here and expects room for MAX_PATH characters; the
  // name is not used afterwards.
  info.pszDisplayName = displayName;
  info.lpszTitle = title.c_str();
  info.ulFlags = BIF_BROWSEINCLUDEFILES;
  info.lpfn = nullptr;
  LPITEMIDLIST item = SHBrowseForFolderA(&info);
  FolderChoice choice;
  if (item == nullptr)
    return choice;
  choice.chosen = true;
  char path[MAX_PATH] = {0};
  // Virtual items have no file-system path. The conversion then fails and path stays empty, while
  // chosen remains true.
  if (SHGetPathFromIDListA(item, path))
    choice.path = path;
  CoTaskMemFree(item);
  return choice;
}

bool systemShellOpen(const std::string& verb,
                     const std::string& target,
                     int showCommand) {
  // A null verb asks the shell for the default action of the target's type.
  HINSTANCE rc = ShellExecuteA(nullptr, verb.empty() ? nullptr : verb.c_str(),
                               target.c_str(), nullptr, nullptr, showCommand);
  // The returned value is a status, not a real instance handle: above 32 is success, so 2 (file
  // not found) gives false.
  return reinterpret_cast<INT_PTR>(rc) > 32;
}

}  // namespace internal

const char* shellLinkExtension() {
  return ".lnk";
}

bool saveShellLink(const ShellLink& link,
                   const std::string& linkPath,
                   ShellLinkSave* save) {
  if (save != nullptr)
    *save = ShellLinkSave();
  // Whether this call initialised COM or the thread already had it, in
  // either model, the link object works.
  const ComApartment com;
  // Declared after the apartment and therefore destroyed before it, so both interfaces are
  // released while COM is still initialised. Keep this order.
  ComPtr<IShellLinkA> shellLink;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IShellLinkA, shellLink.out()))) {
    return false;
  }
  ComPtr<IPersistFile> file;
  // The early returns up to here leave attempted false, which lets the caller tell a missing link
  // object from a failed save.
  if (FAILED(shellLink->QueryInterface(IID_IPersistFile, file.out())))
    return false;
  shellLink->SetPath(link.target.c_str());
  if (link.arguments)
    shellLink->SetArguments(link.arguments->c_str());
  if (link.iconPath)
    shellLink->SetIconLocation(link.iconPath->c_str(), link.iconIndex);
  if (link.description)
    shellLink->SetDescription(link.description->c_str());
  shellLink->SetShowCmd(link.showCommand);
  // IPersistFile takes wide file names even though the link's fields are set through the ANSI
  // interface.
  std::wstring widePath = ansiToWide(linkPath.data(), linkPath.size());
  HRESULT hr = file->Save(widePath.c_str(), TRUE);
  if (save != nullptr) {
    save->attempted = true;
    save->code = static_cast<long>(hr);
  }
  return SUCCEEDED(hr);
}

bool loadShellLink(const std::string& linkPath, ShellLink* link) {
  // Has to stay ahead of the interface pointers, so that it is destroyed after them.
  const ComApartment com;
  ComPtr<IShellLinkA> shellLink;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IShellLinkA, shellLink.out()))) {
    return false;
  }
  ComPtr<IPersistFile> file;
  if (FAILED(shellLink->QueryInterface(IID_IPersistFile, file.out())))
    return false;
  std::wstring widePath = ansiToWide(linkPath.data(), linkPath.size());
  if (FAILED(file->Load(widePath.c_str(), STGM_READ)))
    return false;
  // One buffer serves all the text fields. It is emptied before each later call, so a field the
  // shell leaves unwritten does not pick up the previous one's text.
  char text[INFOTIPSIZE] = {0};
  ShellLink result;
  // SLGP_RAWPATH returns the path as stored, with environment variables left unexpanded.
  if (SUCCEEDED(shellLink->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH)))
    result.target = text;
  text[0] = '\0';
  if (SUCCEEDED(shellLink->GetArguments(text, INFOTIPSIZE)))
    result.arguments = std::string(text);
  text[0] = '\0';
  int index = 0;
  // An empty icon location is read as unset, whereas arguments and description come back as set
  // even when their text is empty.
  if (SUCCEEDED(shellLink->GetIconLocation(text, MAX_PATH, &index)) &&
      text[0] != '\0') {
    result.iconPath = std::string(text);
    result.iconIndex = index;
  }
  text[0] = '\0';
  if (SUCCEEDED(shellLink->GetDescription(text, INFOTIPSIZE)))
    result.description = std::string(text);
  int show = 0;
  if (SUCCEEDED(shellLink->GetShowCmd(&show)))
    result.showCommand = show;
  *link = result;
  return true;
}

}  // namespace platform
}  // namespace korvel
