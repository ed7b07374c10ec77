#include "unit/error.h"

#include <string>

#include "unit/shown_name.h"

namespace unit {

Error fileError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  // The path is shown as the user sees the name in the list: a line feed in it would break
  // the message, and make the file look like another.
  text.append(op).append(" ").append(shownName(path)).append(": ").append(errnoText(err));
  return Error{std::move(text)};
}

}  // namespace unit
