#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "unit/error.h"
#include "unit/paths.h"

namespace unit {

struct ServiceList {
  std::vector<std::string> names;  ///< empty whenever error is set
  MaybeError error;
};

/// The service unit files of `directory`: every entry but directories (a symbolic link is
/// kept whatever it points to), whose name ends in ".service", sorted by byte order.
ServiceList listServiceUnits(std::string_view directory = unitDirectory);

}  // namespace unit
