/*
 * Finds out whether the environment selects a character set other than UTF-8 and words the error
 * for it. findNonUtf8Locale takes the character set from the variable's text where it can and asks
 * the C library only for a bare locale name; nonUtf8Message then builds its text from the result.
 */
#include "term/charset.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>

namespace term {
namespace {

constexpr const char* asciiCharset = "ANSI_X3.4-1968";

bool namesUtf8(std::string_view charset) {
  std::string folded;
  for (char c : charset) {
    if (c == '-' || c == '_') continue;
    folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return folded == "utf8";
}

/// The character set of an installed locale, asked without touching the process's locale.
std::string installedCharset(const std::string& name) {
  // A separate locale object is queried, so setlocale is not needed and other threads see no
  // change.
  locale_t locale = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return asciiCharset;
  // Copied into a string before freelocale, since the returned pointer may not outlive the locale
  // object.
  std::string charset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return charset;
}

}  // namespace

std::optional<NonUtf8Locale> findNonUtf8Locale(const EnvLookup& env) {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::string value = env(variable).value_or("");
    if (value.empty()) continue;
    std::string charset;
    if (value == "C" || value == "POSIX") {
      charset = asciiCharset;
    } else if (const auto dot = value.find('.'); dot != std::string::npos) {
      const auto at = value.find('@', dot);
      // For "sr_RS.Utf-8@latin" the dot is at 5 and the @ at 11, so 11 - 5 - 1 = 5 characters are
      // taken: "Utf-8".
      charset = value.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
    } else if (namesUtf8(value)) {
      // "LC_CTYPE=UTF-8", as some ssh clients send it: a character set with no language.
      charset = value;
    } else {
      charset = installedCharset(value);
    }
    // Both returns leave the loop, so variables after the first non-empty one are not looked at.
    if (namesUtf8(charset)) return std::nullopt;
    return NonUtf8Locale{charset, variable, value};
  }
  return std::nullopt;
}

std::string nonUtf8Message(const NonUtf8Locale& locale) {
  return "错误: 终端字符集为 " + locale.charset + "（" + locale.variable + "=" + locale.value +
         "），本工具需要 UTF-8。请设置 " + locale.variable +
         "=C.UTF-8（或其他 UTF-8 区域设置）后重试。";
}

}  // namespace term
