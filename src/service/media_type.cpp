/*
 * Checks a Content-Type value against the media-type grammar closely enough to tell whether it
 * names application/json. It first scans for visible characters, then walks left to right through
 * type, slash, subtype and each ;name=value parameter. Each helper consumes what it accepts from
 * the front of a shared string_view, so the walk's only state is the text that remains.
 */
#include "service/media_type.h"

#include <algorithm>
#include <cctype>

namespace norvale {

namespace {

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  // Punctuation allowed in HTTP tokens; blanks, quotes, '/', ';' and '=' end a token.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
}

std::string_view take_token(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && is_token_char(text[length])) ++length;
  const std::string_view token = text.substr(0, length);
  text.remove_prefix(length);
  return token;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

/// A parameter value: a token or a quoted string with backslash escapes.
bool take_parameter_value(std::string_view& text) {
  if (text.empty()) return false;
  // An unquoted value must be a non-empty token; a quoted one runs to its closing quote, a
  // backslash taking the next character, so `"a\"b"` is one value.
  if (text.front() != '"') return !take_token(text).empty();
  text.remove_prefix(1);
  while (!text.empty()) {
    const char c = text.front();
    text.remove_prefix(1);
    if (c == '"') return true;
    if (c == '\\') {
      if (text.empty()) return false;
      text.remove_prefix(1);
    }
  }
  return false;
}

}  // namespace

bool is_json_media_type(std::string_view content_type) {
  const bool visible = std::all_of(content_type.begin(), content_type.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '\t' || (u >= 0x20 && u < 0x7f);
  });
  if (!visible) return false;

  std::string_view rest = content_type;
  skip_blanks(rest);
  const std::string_view type = take_token(rest);
  if (rest.empty() || rest.front() != '/') return false;
  rest.remove_prefix(1);
  const std::string_view subtype = take_token(rest);
  if (!equals_ignoring_case(type, "application") || !equals_ignoring_case(subtype, "json")) {
    return false;
  }
  for (;;) {
    skip_blanks(rest);
    if (rest.empty()) return true;
    if (rest.front() != ';') return false;
    rest.remove_prefix(1);
    skip_blanks(rest);
    // A trailing ';' with nothing after it is accepted, so "application/json;" passes.
    if (rest.empty()) return true;
    // The '=' must follow the name directly: "charset = utf-8" fails.
    if (take_token(rest).empty() || rest.empty() || rest.front() != '=') return false;
    rest.remove_prefix(1);
    if (!take_parameter_value(rest)) return false;
  }
}

}  // namespace norvale
