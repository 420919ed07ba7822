#include "uikit/win32/render_win.h"

#include <objidl.h>
// GDI+ needs min and max, which NOMINMAX keeps out of windows.h.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/text.h"
#include "uikit/controls.h"
#include "uikit/resources.h"

namespace korvel {
namespace uikit {
namespace win32 {

namespace {

// Makes concurrent first calls of ensureGdiplus start GDI+ exactly once.
std::once_flag g_gdiplusOnce;
ULONG_PTR g_gdiplusToken = 0;

// Images of the skin, decoded once. GDI+ reads a bitmap's stream for as
// long as the bitmap lives, so the stream is kept with it.
struct CachedImage {
  IStream* stream = nullptr;
  // Stays null when the file could not be read or decoded.
  std::unique_ptr<Gdiplus::Bitmap> bitmap;
};
std::mutex g_imageLock;
std::map<std::string, CachedImage> g_images;

std::mutex g_fontLock;
std::map<std::string, HFONT> g_fonts;

// Gdiplus::Color takes alpha, red, green and blue in that order, which is the byte order of
// UiColor from the top down.
Gdiplus::Color ToGdiplus(UiColor c) {
  return Gdiplus::Color(static_cast<BYTE>(c >> 24), static_cast<BYTE>(c >> 16),
                        static_cast<BYTE>(c >> 8), static_cast<BYTE>(c));
}

// Returns the cached bitmap of a skin file, loading it on first use, or null. The lock is held
// during the load, so two threads cannot decode the same file twice. The pointer belongs to the
// cache; entries are not erased and a map does not move them, so it stays valid.
Gdiplus::Bitmap* ImageFor(const std::string& file) {
  std::lock_guard<std::mutex> lock(g_imageLock);
  auto it = g_images.find(file);
  if (it != g_images.end())
    return it->second.bitmap.get();
  // The entry is created before loading starts. Any early return below leaves it with a null
  // bitmap, and later calls return that null without reading the file again.
  CachedImage& entry = g_images[file];
  std::vector<uint8_t> bytes;
  if (!ResourceManager::instance().getFile(file, &bytes) || bytes.empty())
    return nullptr;
  // CreateStreamOnHGlobal requires movable memory, which has to be locked to get an address for
  // the copy.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  if (!memory)
    return nullptr;
  void* p = GlobalLock(memory);
  std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(p));
  GlobalUnlock(memory);
  // TRUE hands the memory to the stream, which frees it on its own release. Only when the call
  // fails is the block still ours to free.
  if (CreateStreamOnHGlobal(memory, TRUE, &entry.stream) != S_OK) {
    GlobalFree(memory);
    return nullptr;
  }
  std::unique_ptr<Gdiplus::Bitmap> decoded(
      Gdiplus::Bitmap::FromStream(entry.stream));
  if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok)
    return nullptr;
  // Kept premultiplied: the form GDI+ draws fastest, once per paint.
  const int w = static_cast<int>(decoded->GetWidth());
  const int h = static_cast<int>(decoded->GetHeight());
  auto premultiplied =
      std::make_unique<Gdiplus::Bitmap>(w, h, PixelFormat32bppPARGB);
  {
    Gdiplus::Graphics g(premultiplied.get());
    // Copies the pixels with their alpha instead of blending them with the empty bitmap.
    g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    // Source and target are both given as w by h pixels. Without explicit sizes GDI+ would scale
    // the image by the resolution stored in it.
    g.DrawImage(decoded.get(), Gdiplus::Rect(0, 0, w, h), 0, 0, w, h,
                Gdiplus::UnitPixel);
  }
  // If the converted copy failed, the decoded bitmap is used directly. It goes on reading from
  // entry.stream.
  if (premultiplied->GetLastStatus() == Gdiplus::Ok)
    entry.bitmap = std::move(premultiplied);
  else
    entry.bitmap = std::move(decoded);
  return entry.bitmap.get();
}

// Adds a rectangle with rounded corners to the path. The radius is cut to half the shorter side,
// so a 100 by 20 shape with radius 30 gets radius 10 and half-circle ends.
void RoundRectPath(Gdiplus::GraphicsPath& path,
                   const Gdiplus::RectF& r,
                   float radius) {
  radius = std::min(radius, std::min(r.Width, r.Height) / 2);
  // Arcs need a size above zero, so a missing or tiny radius gives a plain rectangle.
  if (radius <= 0.5f) {
    path.AddRectangle(r);
    return;
  }
  const float d = radius * 2;
  // The arcs run clockwise from the top left. GDI+ joins each to the one before with a straight
  // line, and CloseFigure adds the left side.
  path.AddArc(r.X, r.Y, d, d, 180, 90);
  path.AddArc(r.X + r.Width - d, r.Y, d, d, 270, 90);
  path.AddArc(r.X + r.Width - d, r.Y + r.Height - d, d, d, 0, 90);
  path.AddArc(r.X, r.Y + r.Height - d, d, d, 90, 90);
  path.CloseFigure();
}

void FillShape(Gdiplus::Graphics& g,
               const UiRect& rc,
               int round,
               UiColor color,
               UiColor color2,
               bool horizontal) {
  // Skipped only when both colours are fully transparent; one transparent end still gives a
  // visible fade.
  if ((color >> 24) == 0 && (color2 >> 24) == 0)
    return;
  Gdiplus::RectF r(static_cast<float>(rc.left), static_cast<float>(rc.top),
                   static_cast<float>(rc.width()),
                   static_cast<float>(rc.height()));
  Gdiplus::GraphicsPath path;
  RoundRectPath(path, r, static_cast<float>(round));
  // A second colour of 0 means not set and selects the solid fill.
  if (color2 != 0) {
    Gdiplus::LinearGradientBrush brush(
        r, ToGdiplus(color), ToGdiplus(color2),
        horizontal ? Gdiplus::LinearGradientModeHorizontal
                   : Gdiplus::LinearGradientModeVertical);
    g.FillPath(&brush, &path);
  } else {
    Gdiplus::SolidBrush brush(ToGdiplus(color));
    g.FillPath(&brush, &path);
  }
}

void DrawBorder(Gdiplus::Graphics& g,
                const UiRect& rc,
                int round,
                int size,
                UiColor color) {
  if (size <= 0 || (color >> 24) == 0)
    return;
  if (round <= 0) {
    // Square borders are filled on whole pixels, so they stay crisp
    // whatever the renderer's pixel-centre convention.
    Gdiplus::SolidBrush brush(ToGdiplus(color));
    const int w = rc.width();
    const int h = rc.height();
    // The top and bottom strips take the full width and the side strips fit between them, so a
    // translucent colour is not laid twice on the corners. For a 100 by 40 control with size 2,
    // the sides are 36 high.
    g.FillRectangle(&brush, rc.left, rc.top, w, size);
    g.FillRectangle(&brush, rc.left, rc.bottom - size, w, size);
    g.FillRectangle(&brush, rc.left, rc.top + size, size, h - 2 * size);
    g.FillRectangle(&brush, rc.right - size, rc.top + size, size, h - 2 * size);
    return;
  }
  // A pen draws centred on its path, so the path is moved in by half the width. With left 10 and
  // size 2 the path runs at 11 and the line covers 10 to 12. The radius shrinks by the same half
  // so that the outer edge keeps the requested rounding.
  const float half = size / 2.0f;
  Gdiplus::RectF r(rc.left + half, rc.top + half, rc.width() - size * 1.0f,
                   rc.height() - size * 1.0f);
  Gdiplus::GraphicsPath path;
  RoundRectPath(path, r, std::max(0.0f, round - half));
  Gdiplus::Pen pen(ToGdiplus(color), static_cast<float>(size));
  g.DrawPath(&pen, &path);
}

void DrawImage(const PaintManager& manager,
               Gdiplus::Graphics& g,
               const UiRect& rc,
               const ImageRef& ref) {
  if (ref.empty())
    return;
  Gdiplus::Bitmap* bitmap = ImageFor(
      ResourceManager::instance().imageFileForDpi(ref.file, manager.getDpi()));
  if (!bitmap)
    return;
  UiRect dest = rc;
  if (ref.hasDest) {
    const UiRect place = manager.scale(ref.dest);
    dest = UiRect{rc.left + place.left, rc.top + place.top,
                  rc.left + place.right, rc.top + place.bottom};
  }
  // Half-pixel offsets keep scaled images from smearing their edges;
  // shapes and lines are placed on whole pixels without it.
  // At its own size an image is copied, not resampled.
  const bool unscaled = dest.width() == static_cast<int>(bitmap->GetWidth()) &&
                        dest.height() == static_cast<int>(bitmap->GetHeight());
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  const Gdiplus::Rect to(dest.left, dest.top, dest.width(), dest.height());
  if (unscaled) {
    g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    g.DrawImage(bitmap, to);
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  } else {
    // Resampling reads past the image's edges; mirrored there, the edge
    // pixels stay whole instead of fading into what lies beyond.
    Gdiplus::ImageAttributes attributes;
    attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    g.DrawImage(bitmap, to, 0, 0, static_cast<INT>(bitmap->GetWidth()),
                static_cast<INT>(bitmap->GetHeight()), Gdiplus::UnitPixel,
                &attributes);
  }
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeNone);
}

// Picks the image for a button's current state, or null for other controls. A selected option is
// tested first, so its selected image wins even while it is disabled or pushed. The pointer refers
// to a member of the control, and the reference behind it may be empty, which DrawImage skips.
const ImageRef* stateImage(Control& control) {
  auto* button = dynamic_cast<Button*>(&control);
  if (!button)
    return nullptr;
  auto pick = [](const ImageRef& wanted, const ImageRef& fallback) {
    return wanted.empty() ? &fallback : &wanted;
  };
  if (auto* option = dynamic_cast<OptionControl*>(&control)) {
    if (option->isSelected()) {
      if (option->isHot() && !option->selectedHotImage.empty())
        return &option->selectedHotImage;
      if (!option->selectedImage.empty())
        return &option->selectedImage;
    }
  }
  if (!control.isReallyEnabled())
    return pick(button->disabledImage, button->normalImage);
  // Falls back from pushed to hot to normal, taking the first image that is set.
  if (control.isPushed())
    return pick(button->pushedImage,
                *pick(button->hotImage, button->normalImage));
  if (control.isHot())
    return pick(button->hotImage, button->normalImage);
  return &button->normalImage;
}

// Starts from the control's own colour, lets a selected option replace it, and then lets the
// button state replace that. A state colour of 0 counts as not set and leaves the earlier choice.
UiColor backColorOf(Control& control) {
  UiColor color = control.bkColor;
  auto* button = dynamic_cast<Button*>(&control);
  if (!button)
    return color;
  if (auto* option = dynamic_cast<OptionControl*>(&control)) {
    if (option->isSelected() && option->selectedBkColor)
      color = option->selectedBkColor;
  }
  // A disabled button takes this branch even without a disabled colour, so it shows no hover or
  // pushed colour.
  if (!control.isReallyEnabled()) {
    if (button->disabledBkColor)
      color = button->disabledBkColor;
  } else if (control.isPushed() && button->pushedBkColor) {
    color = button->pushedBkColor;
  } else if ((control.isHot() || control.isPushed()) && button->hotBkColor) {
    // Also reached by a pushed button that has no pushed colour.
    color = button->hotBkColor;
  }
  return color;
}

UiColor textColorOf(Control& control) {
  UiColor color = control.textColor ? control.textColor : 0xFF000000u;
  // The disabled colour returns at once, ahead of the selected, hot and pushed ones. Unset colours
  // become grey here and black above.
  if (!control.isReallyEnabled())
    return control.disabledTextColor ? control.disabledTextColor : 0xFFA0A0A0u;
  if (auto* option = dynamic_cast<OptionControl*>(&control)) {
    if (option->isSelected() && option->selectedTextColor)
      color = option->selectedTextColor;
  }
  if (auto* button = dynamic_cast<Button*>(&control)) {
    if (control.isPushed() && button->pushedTextColor)
      color = button->pushedTextColor;
    else if ((control.isHot() || control.isPushed()) && button->hotTextColor)
      color = button->hotTextColor;
  }
  return color;
}

void drawControlText(PaintManager& manager, HDC dc, Control& control) {
  if (dynamic_cast<Edit*>(&control))
    return;  // the native edit box shows the text
  const std::string text = control.getText();
  if (text.empty())
    return;
  const UiRect& rc = control.getPos();
  const UiRect pad = manager.scale(control.textPadding);
  RECT r{rc.left + pad.left, rc.top + pad.top, rc.right - pad.right,
         rc.bottom - pad.bottom};
  std::wstring wide = ansiToWide(text.data(), text.size());
  UINT format = DT_NOPREFIX;
  const uint32_t align = control.textAlign;
  if (align & kAlignCenter)
    format |= DT_CENTER;
  else if (align & kAlignRight)
    format |= DT_RIGHT;
  if (align & kAlignWordWrap) {
    format |= DT_WORDBREAK | DT_EDITCONTROL;
  } else {
    format |= DT_SINGLELINE | DT_END_ELLIPSIS;
    if (align & kAlignBottom)
      format |= DT_BOTTOM;
    else if (align & kAlignVCenter)
      format |= DT_VCENTER;
  }
  HGDIOBJ old = SelectObject(
      dc, fontFor(manager.getFont(control.font), manager.getDpi()));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, toColorRef(textColorOf(control)));
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, format);
  SelectObject(dc, old);
}

void paintControl(PaintManager& manager,
                  HDC dc,
                  Gdiplus::Graphics& g,
                  Control& control,
                  const RECT& clip) {
  if (!control.isVisible())
    return;
  const UiRect& rc = control.getPos();
  if (rc.empty() || rc.right <= clip.left || rc.left >= clip.right ||
      rc.bottom <= clip.top || rc.top >= clip.bottom) {
    return;
  }
  const int round = manager.scale(control.borderRound);
  FillShape(g, rc, round, backColorOf(control), control.bkColor2, false);
  DrawImage(manager, g, rc, control.bkImage);
  if (const ImageRef* image = stateImage(control))
    DrawImage(manager, g, rc, *image);
  if (auto* progress = dynamic_cast<ProgressControl*>(&control)) {
    const int span = progress->getMaxValue() - progress->getMinValue();
    if (span > 0 && progress->getValue() > progress->getMinValue()) {
      UiRect fore = rc;
      fore.right = rc.left +
                   static_cast<int>(
                       static_cast<int64_t>(rc.width()) *
                       (progress->getValue() - progress->getMinValue()) / span);
      // Keep the rounded ends whole even for small values.
      if (fore.width() < rc.height())
        fore.right = fore.left + rc.height();
      FillShape(g, fore, round, progress->foreColor, progress->foreColor2,
                true);
      DrawImage(manager, g, fore, progress->foreImage);
    }
  }
  UiColor border = control.borderColor;
  if (auto* button = dynamic_cast<Button*>(&control)) {
    if ((control.isHot() || control.isPushed()) && button->hotBorderColor)
      border = button->hotBorderColor;
  }
  DrawBorder(g, rc, round, manager.scale(control.borderSize), border);
  g.Flush(Gdiplus::FlushIntentionSync);
  drawControlText(manager, dc, control);
  if (auto* container = dynamic_cast<Container*>(&control)) {
    for (int i = 0; i < container->getCount(); ++i)
      paintControl(manager, dc, g, *container->getItemAt(i), clip);
  }
}

// The focused control's mark, over everything else: a ring of its focus
// width and colour just outside it (PaintManager::focusMarkRect), round
// where the control is.
void DrawFocusMark(Gdiplus::Graphics& g, PaintManager& manager) {
  Control* focus = manager.getFocus();
  if (!manager.isFocusMarkShown() || !focus || !focus->canTakeFocusNow())
    return;
  const UiRect& rc = focus->getPos();
  // The ring's width, its gap and the control's corners are layout numbers,
  // scaled like the control's own border.
  const int width = manager.scale(focus->getFocusWidth());
  // The pen's middle line, half the width out from the gap.
  const float half = manager.scale(PaintManager::kFocusMarkGap) + width / 2.0f;
  Gdiplus::RectF ring(rc.left - half, rc.top - half, rc.width() + 2 * half,
                      rc.height() + 2 * half);
  Gdiplus::GraphicsPath path;
  const int round = manager.scale(focus->borderRound);
  RoundRectPath(path, ring, round > 0 ? round + half : half);
  Gdiplus::Pen pen(ToGdiplus(focus->getFocusColor()),
                   static_cast<float>(width));
  g.DrawPath(&pen, &path);
}

}  // namespace

// Has to run before any GDI+ object is created, which is why window creation and paintTree both
// call it. Repeated calls cost almost nothing.
void ensureGdiplus() {
  std::call_once(g_gdiplusOnce, [] {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr);
  });
}

// COLORREF stores red in the lowest byte and has no alpha: 0xFF102030 becomes 0x00302010.
COLORREF toColorRef(UiColor c) {
  return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

HFONT fontFor(const FontInfo& font, int dpi) {
  // A font's size is in pixels at the base DPI, like every layout number.
  const int size = scaleFontByDpi(font.size, dpi);
  const std::string key = font.face + "|" + std::to_string(size) + "|" +
                          (font.bold ? "b" : "") + (font.underline ? "u" : "");
  std::lock_guard<std::mutex> lock(g_fontLock);
  auto it = g_fonts.find(key);
  if (it != g_fonts.end())
    return it->second;
  std::wstring face = ansiToWide(font.face.data(), font.face.size());
  HFONT handle =
      CreateFontW(-size, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE,
                  font.underline ? TRUE : FALSE, FALSE, DEFAULT_CHARSET,
                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                  DEFAULT_PITCH | FF_DONTCARE, face.c_str());
  g_fonts[key] = handle;
  return handle;
}

void paintTree(PaintManager& manager,
               HDC dc,
               const RECT& client,
               const RECT& update) {
  ensureGdiplus();
  RECT area;
  if (!IntersectRect(&area, &client, &update))
    return;
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  // A client-sized bitmap in which only the controls crossing the area are
  // drawn, clipped to it; only the area goes to the screen.
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  HRGN clip = CreateRectRgnIndirect(&area);
  SelectClipRgn(memory, clip);
  {
    Gdiplus::Graphics g(memory);
    g.SetClip(Gdiplus::Rect(area.left, area.top, area.right - area.left,
                            area.bottom - area.top));
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeNone);
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    g.Clear(Gdiplus::Color(255, 255, 255, 255));
    if (Control* root = manager.getRoot()) {
      paintControl(manager, memory, g, *root, area);
      DrawFocusMark(g, manager);
    }
    g.Flush(Gdiplus::FlushIntentionSync);
  }
  BitBlt(dc, area.left, area.top, area.right - area.left,
         area.bottom - area.top, memory, area.left, area.top, SRCCOPY);
  SelectClipRgn(memory, nullptr);
  DeleteObject(clip);
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

}  // namespace win32
}  // namespace uikit
}  // namespace korvel
