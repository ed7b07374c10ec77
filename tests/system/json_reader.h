/*
 * Parses a text by recursive descent into a tree of Json values that owns its strings. read()
 * starts parseValue(), which calls itself for array items and object members, and all methods move
 * one shared position forward, past what they have taken. A failure at any depth travels up as an
 * empty optional and the position is not wound back, so a reader serves for one read(). The text
 * is only viewed and must outlive the reading.
 */
#pragma once
// A small reader of JSON, for what busctl --json=short prints: the values the system tests
// read back from systemd over D-Bus.

#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace systemtest {

// Declared ahead because arrays and objects contain Json themselves; std::vector accepts an
// element type that is still incomplete here.
struct Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::vector<std::pair<std::string, Json>>;
struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> value;
  // Null when the value has another type. The pointer leads into this Json and is valid only while
  // it lives unchanged.
  const std::string* string() const { return std::get_if<std::string>(&value); }
  const JsonArray* array() const { return std::get_if<JsonArray>(&value); }
  /// The member `name` of an object, or nothing.
  const Json* member(std::string_view name) const {
    if (const auto* object = std::get_if<JsonObject>(&value)) {
      for (const auto& [key, item] : *object) {
        // Objects are lists of pairs that keep the text's order and any duplicate keys; the first
        // match wins.
        if (key == name) return &item;
      }
    }
    return nullptr;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  /// The value, or nothing when the text is no JSON this reader knows.
  std::optional<Json> read() {
    std::optional<Json> value = parseValue();
    skipBlanks();
    // Anything but blanks after the value makes the whole text fail: "1 2" gives nothing, not 1.
    if (pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
  }

  // Skips blanks even when the character does not match, so it belongs between tokens, not inside
  // a string.
  bool take(char c) {
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // For example, U+00E9 is below 0x800 and becomes two bytes: 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
  // 0xA9.
  static void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  std::optional<unsigned> hex4() {
    // Checked once up front, so the loop can index without a test of its own.
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  std::optional<std::string> parseString() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u': {
          std::optional<unsigned> code = hex4();
          if (!code) return std::nullopt;
          char32_t c32 = *code;
          if (c32 >= 0xD800 && c32 <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            const std::optional<unsigned> low = hex4();
            if (!low) return std::nullopt;
            c32 = 0x10000 + ((c32 - 0xD800) << 10) + (*low - 0xDC00);
          }
          appendUtf8(out, c32);
          break;
        }
        // Covers the quote, the backslash and the slash, which stand for themselves.
        default:
          out.push_back(e);
          break;
      }
    }
    return std::nullopt;
  }

  std::optional<Json> parseValue() {
    skipBlanks();
    if (pos_ >= text_.size()) return std::nullopt;
    const char c = text_[pos_];
    if (c == '"') {
      std::optional<std::string> s = parseString();
      if (!s) return std::nullopt;
      return Json{std::move(*s)};
    }
    if (c == '[') {
      ++pos_;
      JsonArray items;
      // The empty array is handled first because the loop demands a value after each comma and at
      // the start; so "[1,]" is refused.
      if (take(']')) return Json{std::move(items)};
      do {
        std::optional<Json> item = parseValue();
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      } while (take(','));
      if (!take(']')) return std::nullopt;
      return Json{std::move(items)};
    }
    if (c == '{') {
      ++pos_;
      JsonObject members;
      if (take('}')) return Json{std::move(members)};
      do {
        std::optional<std::string> key = parseString();
        if (!key || !take(':')) return std::nullopt;
        std::optional<Json> member = parseValue();
        if (!member) return std::nullopt;
        members.emplace_back(std::move(*key), std::move(*member));
      } while (take(','));
      if (!take('}')) return std::nullopt;
      return Json{std::move(members)};
    }
    // Only the beginning is compared: "trueish" yields true and leaves "ish", which the caller
    // then refuses.
    for (const auto& [word, value] : {std::pair<std::string_view, Json>{"true", Json{true}},
                                      {"false", Json{false}},
                                      {"null", Json{nullptr}}}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return value;
      }
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-.0123456789eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    // Also the end for any character that starts no value.
    if (pos_ == start) return std::nullopt;
    // strtod needs a terminated string, which a view does not promise, hence the copy. Whole
    // numbers are exact only up to 2^53: 18446744073709551615 becomes 18446744073709551616.
    return Json{std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr)};
  }

  std::string_view text_;
  // Never exceeds text_.size(), so the substr() calls cannot throw.
  std::size_t pos_ = 0;
};

}  // namespace systemtest
