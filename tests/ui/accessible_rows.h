// A window's shown controls as a screen reader lists them, one row each,
// for tables of the wizard's windows: "name|role|state" (UTF-8), with
// "|value" when the control has one. Roles: text, button, link, check,
// radio, bar, edit; states: F focused, f focusable, c checked,
// u unavailable, d default.

#ifndef TESTS_UI_ACCESSIBLE_ROWS_H_
#define TESTS_UI_ACCESSIBLE_ROWS_H_

#include <string>
#include <vector>

#include "common/text.h"
#include "uikit/accessibility.h"
#include "uikit/paint_manager.h"

namespace korvel {

inline std::string accessibleRow(const uikit::PaintManager& manager,
                                 const uikit::Control& control) {
  using uikit::AccessibleRole;
  const char* role = "?";
  switch (control.getAccessibleRole()) {
    case AccessibleRole::kStaticText:
      role = "text";
      break;
    case AccessibleRole::kPushButton:
      role = "button";
      break;
    case AccessibleRole::kLink:
      role = "link";
      break;
    case AccessibleRole::kCheckBox:
      role = "check";
      break;
    case AccessibleRole::kRadioButton:
      role = "radio";
      break;
    case AccessibleRole::kProgressBar:
      role = "bar";
      break;
    case AccessibleRole::kEditableText:
      role = "edit";
      break;
    case AccessibleRole::kNone:
      break;
  }
  const uint32_t state = uikit::accessibleStateOf(manager, control);
  std::string flags;
  const struct {
    uint32_t bit;
    char letter;
  } letters[] = {{uikit::kStateFocused, 'F'},
                 {uikit::kStateFocusable, 'f'},
                 {uikit::kStateChecked, 'c'},
                 {uikit::kStateUnavailable, 'u'},
                 {uikit::kStateDefault, 'd'}};
  for (const auto& l : letters) {
    if (state & l.bit)
      flags += l.letter;
  }
  std::string row =
      ansiToUtf8(control.getAccessibleName()) + "|" + role + "|" + flags;
  const std::string value = control.getAccessibleValue();
  if (!value.empty())
    row += "|" + ansiToUtf8(value);
  return row;
}

// The rows of the controls a user sees now (the invisible ones left out).
inline std::vector<std::string> shownAccessibleRows(
    const uikit::PaintManager& manager) {
  std::vector<std::string> rows;
  for (const uikit::Control* control : uikit::accessibleControls(manager)) {
    if ((uikit::accessibleStateOf(manager, *control) &
         uikit::kStateInvisible) == 0)
      rows.push_back(accessibleRow(manager, *control));
  }
  return rows;
}

}  // namespace korvel

#endif  // TESTS_UI_ACCESSIBLE_ROWS_H_
