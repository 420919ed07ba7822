// Drawing of a control tree with GDI+ (shapes, gradients, PNG images with
// alpha) and GDI (ClearType text), into an off-screen bitmap that is then
// copied to the window in one go. Everything is drawn in the window's real
// pixels: the layout's fonts, borders, radii, paddings and image places
// are scaled by its DPI, and each image is drawn from its 1x or 2x form,
// whichever is nearer, resampled to its place.

#ifndef UIKIT_WIN32_RENDER_WIN_H_
#define UIKIT_WIN32_RENDER_WIN_H_

#include <windows.h>

#include "uikit/paint_manager.h"

namespace korvel {
namespace uikit {
namespace win32 {

// Starts GDI+ once per process.
void ensureGdiplus();

// Paints the part `update` of the manager's tree into `dc`; `client` is
// the whole client rectangle.
void paintTree(PaintManager& manager,
               HDC dc,
               const RECT& client,
               const RECT& update);

// A GDI font for a kit font at `dpi` (cached; owned by the renderer).
HFONT fontFor(const FontInfo& font, int dpi);

// COLORREF of a kit colour (alpha dropped).
COLORREF toColorRef(UiColor color);

}  // namespace win32
}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_WIN32_RENDER_WIN_H_
