// Builds a control tree from a layout file of the skin (the dialect is
// documented in skin/README.md): the <Window> element's attributes go to the
// window's paint manager, its <Font> elements to the window's fonts, and its
// one control element becomes the root of the tree.

#ifndef UIKIT_LAYOUT_BUILDER_H_
#define UIKIT_LAYOUT_BUILDER_H_

#include <memory>
#include <string>

#include "uikit/controls.h"

namespace korvel {
namespace uikit {

class PaintManager;

// Lets a window make controls of its own element names.
class LayoutBuilderCallback {
 public:
  virtual ~LayoutBuilderCallback() = default;
  // A control for an element name the kit does not know, or null.
  virtual std::unique_ptr<Control> createControl(
      const std::string& element) = 0;
};

// Lets a window supply texts for its controls while the layout is built.
class ControlTextQuery {
 public:
  virtual ~ControlTextQuery() = default;
  // A text for the control, or empty to keep the layout's own text.
  virtual std::string queryControlText(const std::string& text,
                                       const std::string& controlName) = 0;
};

class LayoutBuilder {
 public:
  // Builds the tree of the layout `file` (a name inside the skin resources).
  // Returns null when the file is missing, is not well-formed XML, has no
  // <Window> root or no control, names an unknown element, or carries a
  // malformed attribute value; `error` then says what failed.
  std::unique_ptr<Control> create(const std::string& file,
                                  LayoutBuilderCallback* callback,
                                  ControlTextQuery* texts,
                                  PaintManager* manager,
                                  std::string* error);
  // The same from the layout's text (UTF-8 XML).
  std::unique_ptr<Control> createFromText(const std::string& xml,
                                          LayoutBuilderCallback* callback,
                                          ControlTextQuery* texts,
                                          PaintManager* manager,
                                          std::string* error);
};

}  // namespace uikit
}  // namespace korvel

#endif  // UIKIT_LAYOUT_BUILDER_H_
