#include "common/exit_codes.h"

#include "common/scrambled_text.h"

namespace korvel {

namespace {

// Each row's texts, scrambled like every fixed text of the program.
#define KORVEL_EXIT_CODE_TEXTS(id, value, name, meaning) \
  constexpr auto id##Name = KORVEL_SCRAMBLE(name);       \
  constexpr auto id##Meaning = KORVEL_SCRAMBLE(meaning);
KORVEL_EXIT_CODES(KORVEL_EXIT_CODE_TEXTS)
#undef KORVEL_EXIT_CODE_TEXTS

struct ScrambledRow {
  int code;
  ScrambledRef name;
  ScrambledRef meaning;
};

#define KORVEL_EXIT_CODE_ROW(id, value, name, meaning) \
  {value, id##Name, id##Meaning},
constexpr ScrambledRow kRows[] = {KORVEL_EXIT_CODES(KORVEL_EXIT_CODE_ROW)};
#undef KORVEL_EXIT_CODE_ROW

constexpr auto kUnknownName = KORVEL_SCRAMBLE("unknown");

}  // namespace

std::string exitCodeName(int code) {
  for (const ScrambledRow& row : kRows) {
    if (row.code == code)
      return row.name.str();
  }
  return kUnknownName.str();
}

std::vector<ExitCodeRow> exitCodeRows() {
  std::vector<ExitCodeRow> rows;
  rows.reserve(sizeof(kRows) / sizeof(kRows[0]));
  for (const ScrambledRow& row : kRows)
    rows.push_back({row.code, row.name.str(), row.meaning.str()});
  return rows;
}

}  // namespace korvel
