/*
 * Decodes the start route's JSON body through the JSON library's SAX interface, so each fault is
 * caught in document order and reported with a line and column. A counting iterator records how
 * many bytes the parser has read, and the reader turns each event into a stored field or a fault.
 * decode_start_params then adds a check for a NUL byte.
 */
#include "service/start_params.h"

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

namespace norvale {

namespace {

/// Walks the body byte by byte for the JSON reader and counts what it has consumed, so that our
/// own faults can name a line and column just as the reader's syntax errors do.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The counter lives outside the iterator, so every copy the parser makes, the end iterator
  // included, advances the same count.
  CountingIterator(const char* position, std::size_t* consumed)
      : position_(position), consumed_(consumed) {}

  reference operator*() const { return *position_; }
  CountingIterator& operator++() {
    ++position_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator previous = *this;
    ++*this;
    return previous;
  }
  // Only positions are compared, so reaching the body's end matches the end iterator whatever the
  // counter holds.
  bool operator==(const CountingIterator& other) const { return position_ == other.position_; }

 private:
  const char* position_;
  std::size_t* consumed_;
};

std::string line_and_column(std::string_view body, std::size_t consumed) {
  const std::string_view read = body.substr(0, consumed);
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(read.size() - line_start);
}

enum class Member { kPath, kArg, kSkipped };

/// SAX consumer that fills StartParams and stops at the first fault, in document order.
class StartParamsReader {
 public:
  using json = nlohmann::json;

  // consumed refers to the counter the iterator advances, so each event sees how far the parser
  // has read at that moment.
  StartParamsReader(std::string_view body, const std::size_t& consumed)
      : body_(body), consumed_(consumed) {}

  bool null() { return scalar("null"); }
  bool boolean(bool value) {
    return scalar(std::string("boolean `") + (value ? "true" : "false") + "`");
  }
  bool number_integer(json::number_integer_t value) {
    return number("integer `" + std::to_string(value) + "`");
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return number("integer `" + std::to_string(value) + "`");
  }
  bool number_float(json::number_float_t, const json::string_t& text) {
    return number("floating point `" + text + "`");
  }
  bool binary(json::binary_t&) { return scalar("bytes"); }

  bool string(json::string_t& value) {
    // A bare string at the top level is neither of the two accepted shapes.
    if (depth_ == 0)
      return fail("invalid type: string " + json(value).dump() + ", expected struct StartParams");
    // Depth above 1 is reached only inside the value of a skipped member, since open_container
    // refuses other nested containers; its contents are ignored.
    if (depth_ > 1) return true;
    if (in_array_) return array_element(std::move(value));
    switch (member_) {
      case Member::kPath:
        path_ = std::move(value);
        break;
      case Member::kArg:
        arg_ = std::move(value);
        break;
      case Member::kSkipped:
        break;
    }
    return true;
  }

  bool start_object(std::size_t) { return open_container(false, "map"); }
  bool start_array(std::size_t) { return open_container(true, "sequence"); }

  bool key(json::string_t& name) {
    if (depth_ > 1) return true;
    if (name == "path" || name == "arg") {
      const bool is_path = name == "path";
      // A key whose field was already stored is a duplicate; the first occurrence of each name is
      // accepted.
      if (is_path ? path_.has_value() : arg_.has_value()) {
        return fail("duplicate field `" + name + "`");
      }
      member_ = is_path ? Member::kPath : Member::kArg;
    } else {
      member_ = Member::kSkipped;
    }
    return true;
  }

  bool end_object() {
    if (--depth_ > 0) return true;
    // Absence is found only when the top-level object closes; path is checked first, so a body
    // with neither field reports path.
    if (!path_) return fail("missing field `path`");
    if (!arg_) return fail("missing field `arg`");
    return true;
  }

  bool end_array() {
    if (--depth_ > 0) return true;
    // Example: ["a"] closes with elements_ at 1 and fails with "invalid length 1"; a third element
    // fails earlier in note_array_element.
    if (elements_ < 2) {
      return fail("invalid length " + std::to_string(elements_) +
                  ", expected struct StartParams with 2 elements");
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) {
    std::string text = error.what();
    // The reader's own prefix names its exception type and position; keep only the fault.
    if (const std::size_t start = text.find("syntax error"); start != std::string::npos) {
      text.erase(0, start);
    }
    error_ = text + line_and_column(body_, position);
    return false;
  }

  // Holds both fields whenever no fault was recorded, because a parse without error ends at
  // end_object or end_array, whose checks ensure both.
  std::variant<StartParams, StartParamsError> result() && {
    if (error_) return StartParamsError{std::move(*error_)};
    return StartParams{std::move(*path_), std::move(*arg_)};
  }

 private:
  bool open_container(bool is_array, const char* kind) {
    // At depth 1 a container is either an array element or a member's value; it is allowed only as
    // the value of a skipped member.
    if (depth_ == 1) {
      if (in_array_) {
        // Counts the element first, so a third element is reported as trailing rather than as the
        // wrong type.
        if (!note_array_element()) return false;
        return fail(std::string("invalid type: ") + kind + ", expected a string");
      }
      if (member_ != Member::kSkipped)
        return fail(std::string("invalid type: ") + kind + ", expected a string");
    }
    // The first container fixes whether the top level is an array.
    if (depth_ == 0) in_array_ = is_array;
    ++depth_;
    return true;
  }

  bool scalar(const std::string& description) {
    return value_of_wrong_type(description, consumed_);
  }

  bool number(const std::string& description) {
    // The reader looks one byte past a number before it reports it; that byte is not part of
    // the number unless the number ends the body.
    std::size_t end = consumed_;
    // Example: for {"path":12} the parser has read the closing brace, 11 bytes; that byte is not
    // part of a number, so the position steps back to 10, just after the 2.
    if (end > 0 && end <= body_.size()) {
      const char last = body_[end - 1];
      const bool last_is_number = (last >= '0' && last <= '9') || last == '.' || last == 'e' ||
                                  last == 'E' || last == '+' || last == '-';
      if (!last_is_number) --end;
    }
    return value_of_wrong_type(description, end);
  }

  bool value_of_wrong_type(const std::string& description, std::size_t position) {
    if (depth_ == 0) {
      return fail_at("invalid type: " + description + ", expected struct StartParams", position);
    }
    if (depth_ > 1) return true;
    // In an array every element must be a string, so a wrong-typed value is counted as an element
    // and then refused; in an object only a skipped member's value may have any type.
    if (in_array_) {
      if (!note_array_element()) return false;
    } else if (member_ == Member::kSkipped) {
      return true;
    }
    return fail_at("invalid type: " + description + ", expected a string", position);
  }

  bool array_element(std::string value) {
    if (!note_array_element()) return false;
    (elements_ == 1 ? path_ : arg_) = std::move(value);
    return true;
  }

  bool note_array_element() {
    if (++elements_ > 2) {
      return fail("trailing element in array, expected struct StartParams with 2 elements");
    }
    return true;
  }

  bool fail(std::string fault) { return fail_at(std::move(fault), consumed_); }

  bool fail_at(std::string fault, std::size_t position) {
    error_ = std::move(fault) + line_and_column(body_, position);
    return false;
  }

  std::string_view body_;
  const std::size_t& consumed_;
  // Counts the open containers: 0 outside any, 1 inside the top-level one.
  int depth_ = 0;
  bool in_array_ = false;
  std::size_t elements_ = 0;
  // The field that the next value at depth 1 belongs to, set by each key.
  Member member_ = Member::kSkipped;
  std::optional<std::string> path_;
  std::optional<std::string> arg_;
  std::optional<std::string> error_;
};

}  // namespace

std::variant<StartParams, StartParamsError> decode_start_params(std::string_view body) {
  std::size_t consumed = 0;
  StartParamsReader reader(body, consumed);
  CountingIterator first(body.data(), &consumed);
  CountingIterator last(body.data() + body.size(), &consumed);
  // The final true asks for strict parsing, so anything but white space after the value is a
  // syntax error; the outcome is read from the reader, not from the return value.
  nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, true);
  auto result = std::move(reader).result();
  // The reader takes a NUL byte for the end of its input and passes whatever follows. A NUL can
  // stand nowhere in JSON, and one before the value's end is a syntax error already, so one
  // here trails the value.
  if (const std::size_t nul = body.find('\0');
      nul != std::string_view::npos && std::holds_alternative<StartParams>(result)) {
    return StartParamsError{"syntax error while parsing value - unexpected NUL byte" +
                            line_and_column(body, nul + 1)};
  }
  return result;
}

}  // namespace norvale
