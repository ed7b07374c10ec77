#include "unit/unit_file.h"

#include <string>
#include <utility>
#include <vector>

#include "unit/rules.h"
#include "unit/user_database.h"

namespace unit {

std::string renderUnitFile(const ServiceConfig& conf) {
  std::string text;
  text.reserve(214 + conf.Description.size() + conf.User.size() + conf.Command.size() +
               conf.WorkingDirectory.size());
  text.append("[Unit]\n");
  text.append("Description=").append(conf.Description).append("\n");
  text.append("After=network.target\n");
  text.append("\n");
  text.append("[Service]\n");
  text.append("Type=simple\n");
  text.append("User=").append(conf.User).append("\n");
  text.append("ExecStart=").append(execStartValue(conf.Command)).append("\n");
  text.append("Restart=on-failure\n");
  text.append("WorkingDirectory=").append(conf.WorkingDirectory).append("\n");
  text.append("\n");
  text.append("[Install]\n");
  text.append("WantedBy=multi-user.target\n");
  return text;
}

std::optional<ConfigRefusal> checkServiceConfig(const ServiceConfig& conf) {
  // Each value is a line of the file; the name is not (it only names the file).
  const std::pair<ConfigField, const std::string*> lines[] = {
      {ConfigField::Description, &conf.Description},
      {ConfigField::Command, &conf.Command},
      {ConfigField::User, &conf.User},
  };
  for (const auto& [field, value] : lines) {
    if (value->ends_with('\\')) return ConfigRefusal{field, ConfigProblem::EndsInBackslash};
    if (!isUnitFileText(*value)) return ConfigRefusal{field, ConfigProblem::UnsafeText};
  }
  if (!hasOnlyKnownSpecifiers(conf.Description)) {
    return ConfigRefusal{ConfigField::Description, ConfigProblem::UnknownSpecifier};
  }
  if (const CommandReading reading = readCommandLine(conf.Command); reading.problem) {
    return ConfigRefusal{ConfigField::Command, *reading.problem};
  }
  if (!isValidUserValue(unitFileValue(conf.User))) {
    return ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser};
  }
  if (!isVerbatimLineValue(conf.WorkingDirectory) || !conf.WorkingDirectory.starts_with('/')) {
    return ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory};
  }
  return std::nullopt;
}

bool userExists(std::string_view user) { return userId(user).has_value(); }

}  // namespace unit
