#include "unit/drop_in_settings.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "text/utf8.h"

namespace unit {

namespace {

/// systemd's WHITESPACE, which it strips from both ends of a line, a key and a value ("\n"
/// and "\r" cannot be within a line here).
constexpr std::string_view blanks = " \t";
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string_view stripped(std::string_view text) {
  const std::size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(blanks);
  return text.substr(start, end - start + 1);
}

/// Whether `text` ends in a backslash that no backslash before it escapes.
bool endsInContinuation(std::string_view text) {
  bool escaped = false;
  for (const char c : text) escaped = !escaped && c == '\\';
  return escaped;
}

/// systemd's string_is_safe: no control character, no quote, no backslash.
bool isSafeSectionName(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < ' ' || byte == 0x7F || c == '\\' || c == '"' || c == '\'';
  });
}

/// The reading of one logical line into `reading`; false when systemd's parser rejects it.
bool readLogicalLine(std::string_view line, unsigned number, std::optional<std::string>& section,
                     DropInReading& reading) {
  line = stripped(line);
  if (line.empty()) return true;
  if (!text::isValidUtf8(line)) return false;
  if (line.front() == '[') {
    if (line.size() < 2 || line.back() != ']') return false;
    const std::string_view name = line.substr(1, line.size() - 2);
    if (!isSafeSectionName(name)) return false;
    section = std::string(name);
    return true;
  }
  // systemd ignores what comes before the first section.
  if (!section) return true;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  reading.settings.push_back(DropInLine{*section, std::string(stripped(line.substr(0, equals))),
                                        std::string(stripped(line.substr(equals + 1))), number});
  return true;
}

// systemd.resource-control(5): the limits, weights and accounting switches of CPU, memory,
// tasks and block I/O, as `systemctl set-property` writes them into [Service]. Left out on
// purpose: the network settings (IPAddressDeny=, SocketBindAllow=, BPF programs and NFTSet=
// change what the program can reach), DeviceAllow=/DevicePolicy=, Slice=, Delegate=,
// DisableControllers=, ManagedOOM*= and the cgroup-v1 names that systemd 256 and later no
// longer read (CPUShares=, MemoryLimit=, BlockIO*=).
constexpr std::string_view resourceControlSettings[] = {
    "CPUAccounting",
    "CPUWeight",
    "StartupCPUWeight",
    "CPUQuota",
    "CPUQuotaPeriodSec",
    "AllowedCPUs",
    "StartupAllowedCPUs",
    "MemoryAccounting",
    "MemoryMin",
    "MemoryLow",
    "StartupMemoryLow",
    "MemoryHigh",
    "StartupMemoryHigh",
    "MemoryMax",
    "StartupMemoryMax",
    "MemorySwapMax",
    "StartupMemorySwapMax",
    "MemoryZSwapMax",
    "StartupMemoryZSwapMax",
    "AllowedMemoryNodes",
    "StartupAllowedMemoryNodes",
    "TasksAccounting",
    "TasksMax",
    "IOAccounting",
    "IOWeight",
    "StartupIOWeight",
    "IODeviceWeight",
    "IOReadBandwidthMax",
    "IOWriteBandwidthMax",
    "IOReadIOPSMax",
    "IOWriteIOPSMax",
    "IODeviceLatencyTargetSec",
    // Set for every service by Fedora's service.d/10-timeout-abort.conf (none on Debian): only how
    // a stop that overran its time ends.
    "TimeoutStopFailureMode",
};

}  // namespace

DropInReading readDropIn(std::string_view text) {
  DropInReading reading;
  std::optional<std::string> section;
  std::optional<std::string> continuation;
  bool byteOrderMarkSeen = false;
  unsigned number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
      reading.badLine = number;
      return reading;
    }
    const std::string_view start = stripped(line);
    if (!start.empty() && (start.front() == '#' || start.front() == ';')) continue;
    if (!byteOrderMarkSeen && line.starts_with(byteOrderMark)) {
      line.remove_prefix(byteOrderMark.size());
      byteOrderMarkSeen = true;
    }
    std::string joined = continuation ? *continuation + std::string(line) : std::string(line);
    if (endsInContinuation(joined)) {
      joined.back() = ' ';
      continuation = std::move(joined);
      continue;
    }
    continuation.reset();
    if (!readLogicalLine(joined, number, section, reading)) {
      reading.badLine = number;
      return reading;
    }
  }
  // A continuation at the end of the file is read as it stands.
  if (continuation && !readLogicalLine(*continuation, number + 1, section, reading)) {
    reading.badLine = number + 1;
  }
  return reading;
}

bool isAllowedDropInSetting(std::string_view section, std::string_view key) {
  return section == "Service" &&
         std::find(std::begin(resourceControlSettings), std::end(resourceControlSettings), key) !=
             std::end(resourceControlSettings);
}

std::optional<DropInRefusal> judgeDropInText(const std::string& file, std::string_view text) {
  const DropInReading reading = readDropIn(text);
  if (reading.badLine) {
    return DropInRefusal{file, DropInRefusal::Problem::Unparsable, {}, {}, *reading.badLine};
  }
  for (const DropInLine& setting : reading.settings) {
    if (!isAllowedDropInSetting(setting.section, setting.key)) {
      return DropInRefusal{file, DropInRefusal::Problem::NotAllowed, setting.section, setting.key,
                           setting.line};
    }
  }
  return std::nullopt;
}

std::optional<DropInRefusal> judgeDropIns(
    const std::vector<std::string>& dropIns,
    const std::function<std::optional<std::string>(const std::string&)>& readFile) {
  for (const std::string& file : dropIns) {
    const std::optional<std::string> text = readFile(file);
    if (!text) return DropInRefusal{file, DropInRefusal::Problem::Unreadable};
    if (std::optional<DropInRefusal> refusal = judgeDropInText(file, *text)) return refusal;
  }
  return std::nullopt;
}

}  // namespace unit
