// The colour markup: parsing never fails, the runs are the visible text, and any text written
// with escapeMarkup reads back as exactly that text in the base style.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "tui/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const screen::Style base{screen::palette::white, screen::palette::blue, screen::attr::bold, {}};

  const std::vector<tui::StyledRun> runs = tui::parseMarkup(text, base);
  std::string visible;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    FUZZ_CHECK(!runs[i].text.empty());
    if (i > 0) FUZZ_CHECK(runs[i].style != runs[i - 1].style);
    visible += runs[i].text;
  }
  FUZZ_CHECK(visible == tui::stripMarkup(text));
  FUZZ_CHECK(visible.size() <= text.size());

  // Text from outside shows exactly as it is.
  const std::vector<tui::StyledRun> plain = tui::parseMarkup(tui::escapeMarkup(text), base);
  if (text.empty()) {
    FUZZ_CHECK(plain.empty());
  } else {
    FUZZ_CHECK(plain.size() == 1);
    FUZZ_CHECK(plain[0].text == text);
    FUZZ_CHECK(plain[0].style == base);
  }
  // And escaping the visible text of markup shows that text.
  FUZZ_CHECK(tui::stripMarkup(tui::escapeMarkup(visible)) == visible);

  (void)tui::lookupColorName(text);
  return 0;
}
