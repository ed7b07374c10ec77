#pragma once

#include <string>

namespace text {

/// The C library's description of errno `err` with its first letter in lower case
/// ("no such file or directory", "input/output error"; an abbreviation such as "RFS" kept as
/// is); "errno N" for a number without one. Safe on any thread.
std::string errnoText(int err);

/// `text` with its first letter in lower case, unless its first word is an abbreviation
/// (holds a second capital: "I/O possible", "CPU time limit exceeded").
std::string lowerFirstLetter(std::string text);

}  // namespace text
