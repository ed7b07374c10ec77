// The reading of a drop-in, on any bytes: it ends, and what it gives is what systemd's parser
// could give: keys and values without blanks at their ends and without line ends, a key without
// "=", line numbers that never go back and stay within the file (one more for a continuation at
// its end); a file with a line it rejects gives no verdict but that line; a verdict that lets
// the file through means every setting it read is on the list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "unit/drop_in_settings.h"

namespace {

bool hasBlankEnds(std::string_view text) {
  return !text.empty() &&
         (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t');
}

bool hasLineEnd(std::string_view text) {
  return text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const unit::DropInReading reading = unit::readDropIn(text);
  const auto lines = static_cast<unsigned>(std::count(text.begin(), text.end(), '\n')) + 1;

  unsigned last = 0;
  for (const unit::DropInLine& setting : reading.settings) {
    FUZZ_CHECK(!setting.key.empty());
    FUZZ_CHECK(setting.key.find('=') == std::string::npos);
    FUZZ_CHECK(!hasBlankEnds(setting.key) && !hasBlankEnds(setting.value));
    FUZZ_CHECK(!hasLineEnd(setting.key) && !hasLineEnd(setting.value) &&
               !hasLineEnd(setting.section));
    FUZZ_CHECK(setting.line >= last && setting.line <= lines + 1);
    last = setting.line;
  }
  if (reading.badLine) FUZZ_CHECK(*reading.badLine >= last && *reading.badLine <= lines + 1);

  const std::optional<unit::DropInRefusal> refusal = unit::judgeDropInText("/x.conf", text);
  if (reading.badLine) {
    FUZZ_CHECK(refusal && refusal->problem == unit::DropInRefusal::Problem::Unparsable &&
               refusal->line == *reading.badLine);
  } else if (!refusal) {
    for (const unit::DropInLine& setting : reading.settings) {
      FUZZ_CHECK(unit::isAllowedDropInSetting(setting.section, setting.key));
    }
  } else {
    FUZZ_CHECK(refusal->problem == unit::DropInRefusal::Problem::NotAllowed &&
               !unit::isAllowedDropInSetting(refusal->section, refusal->key));
  }
  return 0;
}
