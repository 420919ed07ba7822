// Names that the product's registry entries share with the maker's API: the
// product-info answer names the display name and the asset base name with
// the same texts as the URL protocol key's values, and the install report
// names the product id as that key does. Defined once here so the two sides
// cannot drift apart.

#ifndef INSTALL_PRODUCT_FIELDS_H_
#define INSTALL_PRODUCT_FIELDS_H_

#include "common/scrambled_text.h"

namespace korvel {

// The product id: a value of the URL protocol key and a member of the
// install report's data.
inline constexpr auto kProductIdField = KORVEL_SCRAMBLE("productId");
// The display name: a value of the URL protocol key and a member of the
// product-info answer's data.
inline constexpr auto kDisplayNameField = KORVEL_SCRAMBLE("displayName");
// The base name of the icon assets: likewise.
inline constexpr auto kAssetBaseNameField = KORVEL_SCRAMBLE("assetBaseName");
// The data member of the product-info answer and of the install report.
inline constexpr auto kDataField = KORVEL_SCRAMBLE("data");

}  // namespace korvel

#endif  // INSTALL_PRODUCT_FIELDS_H_
