#include "unit/unit_failure.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace unit {

namespace {

/// A number as systemctl show prints it; nothing for anything else.
std::optional<long> propertyNumber(const Properties& properties, std::string_view key,
                                   long largest) {
  const std::string text = property(properties, key);
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || number < 0 || number > largest) return std::nullopt;
  return number;
}

UnitFailure::MainCode mainCodeOf(const std::string& code) {
  using Code = UnitFailure::MainCode;
  if (code == "1") return Code::Exited;
  if (code == "2") return Code::Killed;
  if (code == "3") return Code::Dumped;
  return Code::NotEnded;
}

}  // namespace

UnitFailure failureOf(const Properties& properties) {
  UnitFailure failure;
  failure.mainCode = mainCodeOf(property(properties, "ExecMainCode"));
  if (const auto status = propertyNumber(properties, "ExecMainStatus", 0xFFFF)) {
    failure.mainStatus = static_cast<int>(*status);
  }
  failure.result = property(properties, "Result");
  failure.activeState = property(properties, "ActiveState");
  failure.subState = property(properties, "SubState");
  failure.restarts =
      static_cast<unsigned>(propertyNumber(properties, "NRestarts", 0xFFFFFFFF).value_or(0));
  return failure;
}

std::string_view exitStatusName(int status) {
  // systemd's names for the statuses that systemctl status shows by name.
  static constexpr std::string_view systemdNames[] = {
      "CHDIR",
      "NICE",
      "FDS",
      "EXEC",
      "MEMORY",
      "LIMITS",
      "OOM_ADJUST",
      "SIGNAL_MASK",
      "STDIN",
      "STDOUT",
      "CHROOT",
      "IOPRIO",
      "TIMERSLACK",
      "SECUREBITS",
      "SETSCHEDULER",
      "CPUAFFINITY",
      "GROUP",
      "USER",
      "CAPABILITIES",
      "CGROUP",
      "SETSID",
      "CONFIRM",
      "STDERR",
      "",
      "PAM",
      "NETWORK",
      "NAMESPACE",
      "NO_NEW_PRIVILEGES",
      "SECCOMP",
      "SELINUX_CONTEXT",
      "PERSONALITY",
      "APPARMOR_PROFILE",
      "ADDRESS_FAMILIES",
      "RUNTIME_DIRECTORY",
      "",
      "CHOWN",
      "SMACK_PROCESS_LABEL",
      "KEYRING",
      "STATE_DIRECTORY",
      "CACHE_DIRECTORY",
      "LOGS_DIRECTORY",
      "CONFIGURATION_DIRECTORY",
      "NUMA_POLICY",
      "CREDENTIALS",
      "",
      "BPF",
  };
  if (status == 0) return "SUCCESS";
  if (status == 1) return "FAILURE";
  if (status >= 200 && status < 200 + static_cast<int>(std::size(systemdNames))) {
    return systemdNames[status - 200];
  }
  if (status == 255) return "EXCEPTION";
  return {};
}

}  // namespace unit
