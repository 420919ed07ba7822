/*
 * Turns layout XML, read from the skin resources or given as text, into a tree of controls. The
 * root's attributes are applied first, then its children are walked in order: fonts go to the
 * paint manager and the single control element is built recursively. A helper carries the caller's
 * hooks and error string through the recursion. A failure returns null and frees the controls
 * built so far, but settings already given to the manager stay there.
 */
#include "uikit/layout_builder.h"

#include <tinyxml2.h>

#include <vector>

#include "common/text.h"
#include "uikit/paint_manager.h"
#include "uikit/resources.h"

namespace korvel {
namespace uikit {

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Keeps the attributes in written order, which is also the order they are applied in. Values are
// converted from UTF-8, names are not.
Attributes elementAttributes(const tinyxml2::XMLElement* e) {
  Attributes attributes;
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next())
    attributes.emplace_back(a->Name(), utf8ToAnsi(a->Value()));
  return attributes;
}

// State of one build. The pointers are borrowed; callback, text query and manager may each be
// null, and the step that needs them is then skipped.
class Builder {
 public:
  Builder(LayoutBuilderCallback* callback,
          ControlTextQuery* texts,
          PaintManager* manager,
          std::string* error)
      : callback_(callback), texts_(texts), manager_(manager), error_(error) {}

  // Attributes with other names are ignored. The size is checked even when there is no manager to
  // take it.
  bool ApplyWindow(const tinyxml2::XMLElement* window) {
    for (const auto& [name, value] : elementAttributes(window)) {
      // "400,300" becomes "400,300,0,0", so the width arrives as left = 400 and the height as top
      // = 300.
      if (name == "size") {
        UiRect r;
        // "cx,cy" read through the rectangle parser's number rules.
        if (!parseRect(value + ",0,0", &r) || r.left <= 0 || r.top <= 0)
          return Fail("bad window size \"" + value + "\"");
        if (manager_)
          manager_->setInitSize(r.left, r.top);
      } else if (name == "caption") {
        int cy = std::atoi(value.c_str());
        if (manager_)
          manager_->setCaptionHeight(cy);
      } else if (name == "roundcorner") {
        if (manager_)
          manager_->setRoundCorner(std::atoi(value.c_str()));
      }
    }
    return true;
  }

  // Builds one element and, by recursion, everything below it. A null from any depth is passed up
  // by each caller, and the unique_ptrs free the partial tree on the way.
  std::unique_ptr<Control> Build(const tinyxml2::XMLElement* e) {
    const std::string element = e->Name();
    std::unique_ptr<Control> control = createBuiltinControl(element);
    if (!control && callback_)
      control = callback_->createControl(element);
    if (!control) {
      Fail("unknown element <" + element + ">");
      return nullptr;
    }
    // Class defaults of the resource list first, the element's own
    // attributes after them.
    std::string defaults =
        ResourceManager::instance().getDefaultAttributes(element);
    Attributes attributes;
    if (!defaults.empty() && !parseAttributeList(defaults, &attributes)) {
      Fail("bad default attributes of <" + element + ">");
      return nullptr;
    }
    // Appended after the defaults, so an attribute given in both is set twice, the element's own
    // value last.
    for (auto& attribute : elementAttributes(e))
      attributes.push_back(std::move(attribute));
    const ResourceManager& resources = ResourceManager::instance();
    for (const auto& [name, written] : attributes) {
      // A value may come from the skin's text table of the run's language.
      std::string value;
      if (!resources.resolveText(written, &value)) {
        Fail("no text " + written + " for " + name + " on <" + element +
             "> in the skin's text tables");
        return nullptr;
      }
      if (!control->setAttribute(name, value)) {
        Fail("bad value of " + name + " on <" + element + ">");
        return nullptr;
      }
    }
    // Asked after the attributes, because the control's name and text may both come from them.
    if (texts_) {
      std::string text =
          texts_->queryControlText(control->getText(), control->getName());
      if (!text.empty())
        control->setText(text);
    }
    auto* container = dynamic_cast<Container*>(control.get());
    for (const tinyxml2::XMLElement* child = e->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
      // Checked inside the loop, so a control that is no container is accepted as long as it has
      // no child elements.
      if (container == nullptr) {
        Fail("<" + element + "> cannot hold <" + child->Name() + ">");
        return nullptr;
      }
      std::unique_ptr<Control> item = Build(child);
      if (!item)
        return nullptr;
      container->add(std::move(item));
    }
    return control;
  }

  // Keeps only the first message, so the innermost cause is the one reported. The constant false
  // lets bool methods fail in one statement.
  bool Fail(const std::string& message) {
    if (error_ && error_->empty())
      *error_ = message;
    return false;
  }

 private:
  LayoutBuilderCallback* callback_;
  ControlTextQuery* texts_;
  PaintManager* manager_;
  std::string* error_;
};

}  // namespace

std::unique_ptr<Control> LayoutBuilder::create(const std::string& file,
                                               LayoutBuilderCallback* callback,
                                               ControlTextQuery* texts,
                                               PaintManager* manager,
                                               std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ResourceManager::instance().getFile(file, &bytes)) {
    if (error)
      *error = "layout file not found";
    return nullptr;
  }
  return createFromText(std::string(bytes.begin(), bytes.end()), callback,
                        texts, manager, error);
}

std::unique_ptr<Control> LayoutBuilder::createFromText(
    const std::string& xml,
    LayoutBuilderCallback* callback,
    ControlTextQuery* texts,
    PaintManager* manager,
    std::string* error) {
  std::string ignored;
  if (error == nullptr)
    error = &ignored;
  // Fail writes only into an empty string, so a message left from an earlier call would hide the
  // new one.
  error->clear();
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
    *error = std::string("not well-formed: ") + doc.ErrorStr();
    return nullptr;
  }
  const tinyxml2::XMLElement* window = doc.RootElement();
  if (window == nullptr || std::string(window->Name()) != "Window") {
    *error = "the root element is not <Window>";
    return nullptr;
  }
  Builder builder(callback, texts, manager, error);
  if (!builder.ApplyWindow(window))
    return nullptr;
  std::unique_ptr<Control> root;
  for (const tinyxml2::XMLElement* e = window->FirstChildElement(); e;
       e = e->NextSiblingElement()) {
    const std::string element = e->Name();
    // Fonts may stand before or after the control element and do not count as the root control.
    if (element == "Font") {
      int id = -1;
      FontInfo font;
      if (!parseFontAttributes(elementAttributes(e), &id, &font)) {
        *error = "bad <Font>";
        return nullptr;
      }
      if (manager)
        manager->addFont(id, font);
      continue;
    }
    if (root) {
      *error = "more than one root control";
      return nullptr;
    }
    root = builder.Build(e);
    if (!root)
      return nullptr;
  }
  if (!root) {
    *error = "no control in the layout";
    return nullptr;
  }
  return root;
}

}  // namespace uikit
}  // namespace korvel
