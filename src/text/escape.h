#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

/// Decodes the C escape that begins after a backslash at `text[0]` into `out`; the number of
/// bytes it takes, or 0 when it is not one systemd knows (then the backslash and the character
/// stay as written). A NUL is never decoded.
/// The escapes are systemd's: \a \b \f \n \r \t \v \\ \" \' \s (a blank), \xHH, \uHHHH,
/// \UHHHHHHHH and \OOO (octal).
std::size_t decodeCEscape(std::string_view text, std::string& out);

/// The value of the hexadecimal digit `c` (0-9, a-f, A-F), or -1 for any other character.
int hexDigitValue(char c);

}  // namespace text
