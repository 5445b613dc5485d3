#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

namespace norvale::fuzz {

/// Whether the text is one JSON document by nlohmann's reader. That reader takes a NUL byte for
/// the end of its input and ignores whatever follows, but no JSON text holds a raw NUL (control
/// characters in strings must be escaped), so such a text never is one.
inline bool is_json(std::string_view text) {
  return text.find('\0') == std::string_view::npos &&
         nlohmann::json::accept(text.begin(), text.end());
}

/// nlohmann's own DOM reading of a document, with what the DOM hides: whether a key of the
/// top-level object occurs more than once (the DOM keeps only the last value).
struct ReferenceDocument {
  nlohmann::json value;
  std::multiset<std::string> top_level_keys;

  bool repeats(const std::string& key) const { return top_level_keys.count(key) > 1; }
  bool repeats_any() const {
    return std::set<std::string>(top_level_keys.begin(), top_level_keys.end()).size() !=
           top_level_keys.size();
  }
};

/// The reference reading; call only for text that is_json takes.
inline ReferenceDocument read_reference(std::string_view text) {
  ReferenceDocument document;
  document.value = nlohmann::json::parse(
      text.begin(), text.end(),
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
          document.top_level_keys.insert(parsed.get<std::string>());
        }
        return true;
      });
  return document;
}

}  // namespace norvale::fuzz
