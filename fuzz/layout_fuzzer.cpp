// Skin layouts as a skin archive could carry them, built into a control tree
// on the headless backend (no window: a paint manager alone, as the layout
// tests do), then laid out at the size the layout asks for, pressed across
// with the mouse, gone through with the keys and asked about as a screen
// reader asks, every page of every tab layout shown in turn; then laid out
// again at the highest DPI, where the layout's numbers are scaled the most.
//
// An input may start with a resource list (the skin's resources.xml: fonts
// and default attributes per control class) followed by a NUL byte; the
// layout then takes its class defaults from it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "uikit/accessibility.h"
#include "uikit/controls.h"
#include "uikit/layout_builder.h"
#include "uikit/paint_manager.h"
#include "uikit/resources.h"

namespace korvel {
namespace {

using uikit::Control;

// A window message's packed point or size, as the system sends it.
uikit::LParam packed(int low, int high) {
  return static_cast<uikit::LParam>(
      (static_cast<uint32_t>(high & 0xFFFF) << 16) |
      static_cast<uint32_t>(low & 0xFFFF));
}

void collectTabs(Control* control, std::vector<uikit::TabLayout*>* tabs) {
  auto* container = dynamic_cast<uikit::Container*>(control);
  if (container == nullptr)
    return;
  if (auto* tab = dynamic_cast<uikit::TabLayout*>(control))
    tabs->push_back(tab);
  for (int i = 0; i < container->getCount(); ++i)
    collectTabs(container->getItemAt(i), tabs);
}

// Moves, presses and releases the mouse on a grid over the client area.
void pressAcross(uikit::PaintManager* manager, int width, int height) {
  uikit::LResult result = 0;
  for (int i = 0; i <= 4; ++i) {
    for (int j = 0; j <= 4; ++j) {
      const uikit::LParam at = packed(width / 4 * i, height / 4 * j);
      manager->messageHandler(uikit::kWmMouseMove, 0, at, result);
      manager->messageHandler(uikit::kWmLButtonDown, 0, at, result);
      manager->messageHandler(uikit::kWmLButtonUp, 0, at, result);
    }
  }
  manager->messageHandler(uikit::kWmMouseLeave, 0, 0, result);
}

// Tab round the focus order (past its end), presses with Enter and Space,
// and every question of the accessibility interface about every child.
void useKeysAndAsk(uikit::PaintManager* manager, int width, int height) {
  const size_t focusable = manager->getFocusOrder().size();
  for (size_t i = 0; i < focusable + 2 && i < 64; ++i) {
    manager->onKeyDown(uikit::kKeyTab, 0);
    KORVEL_FUZZ_CHECK(manager->getFocus() == nullptr ||
                          manager->getFocus()->canTakeFocusNow(),
                      "the focus on a control that cannot take it");
  }
  manager->onKeyDown(uikit::kKeyReturn, 0);
  manager->onKeyDown(uikit::kKeySpace, 0);
  const std::vector<uikit::Control*> children =
      uikit::accessibleControls(*manager);
  const int count = static_cast<int>(children.size());
  for (int id = 0; id <= count + 1 && id < 256; ++id) {
    uikit::Control* child = uikit::accessibleControl(*manager, id);
    KORVEL_FUZZ_CHECK((child != nullptr) == (id >= 1 && id <= count),
                      "a child id out of the list has a control");
    if (child) {
      KORVEL_FUZZ_CHECK(uikit::accessibleIdOf(*manager, child) == id,
                        "a child's id is not its place");
      (void)uikit::accessibleStateOf(*manager, *child);
      (void)child->getAccessibleName();
      (void)child->getAccessibleValue();
      (void)uikit::accessibleDefaultAction(*child);
    }
    for (int d = 0; d <= static_cast<int>(uikit::AccessibleDirection::kRight);
         ++d) {
      const int to = uikit::accessibleNavigate(
          *manager, id, static_cast<uikit::AccessibleDirection>(d));
      KORVEL_FUZZ_CHECK(to >= 0 && to <= count, "navigation left the list");
    }
  }
  for (int i = 0; i <= 4; ++i) {
    for (int j = 0; j <= 4; ++j) {
      const int hit =
          uikit::accessibleHitTest(*manager, width / 4 * i, height / 4 * j);
      KORVEL_FUZZ_CHECK(hit >= 0 && hit <= count, "a hit out of the list");
    }
  }
}

}  // namespace
}  // namespace korvel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvel;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string layout = input;

  uikit::ResourceManager& resources = uikit::ResourceManager::instance();
  resources.reset();
  const size_t split = input.find('\0');
  if (split != std::string::npos) {
    const std::filesystem::path& folder = fuzz::scratchFolder("layout");
    {
      std::ofstream out(folder / "resources.xml",
                        std::ios::binary | std::ios::trunc);
      out.write(input.data(), static_cast<std::streamsize>(split));
    }
    resources.setResourceType(uikit::ResourceType::kFile);
    resources.setResourcePath(folder.string() + "/");
    resources.loadResource("resources.xml", nullptr);
    layout = input.substr(split + 1);
  }

  uikit::PaintManager manager;
  uikit::LayoutBuilder builder;
  std::string error;
  std::unique_ptr<uikit::Control> root =
      builder.createFromText(layout, nullptr, nullptr, &manager, &error);
  KORVEL_FUZZ_CHECK(root != nullptr || !error.empty(),
                    "a layout refused without a reason");
  if (!root)
    return 0;

  std::vector<uikit::TabLayout*> tabs;
  collectTabs(root.get(), &tabs);
  manager.attachDialog(std::move(root));
  const int width = manager.getInitWidth() > 0 ? manager.getInitWidth() : 400;
  const int height =
      manager.getInitHeight() > 0 ? manager.getInitHeight() : 300;
  uikit::LResult result = 0;
  manager.messageHandler(uikit::kWmSize, 0, packed(width, height), result);
  pressAcross(&manager, width, height);
  useKeysAndAsk(&manager, width, height);
  for (uikit::TabLayout* tab : tabs) {
    for (int page = 0; page < tab->getCount() && page < 4; ++page) {
      tab->selectItem(page);
      pressAcross(&manager, width, height);
      useKeysAndAsk(&manager, width, height);
    }
  }
  manager.setDpi(uikit::kMaxDpi);
  const int scaledWidth = manager.scale(width);
  const int scaledHeight = manager.scale(height);
  manager.messageHandler(uikit::kWmSize, 0, packed(scaledWidth, scaledHeight),
                         result);
  pressAcross(&manager, scaledWidth, scaledHeight);
  return 0;
}
