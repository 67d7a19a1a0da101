#include "config/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "trace/cp1251.h"

namespace krt::config {
namespace {

using nlohmann::json;

// The file's keys in the order FormatSettingsFile writes them: the format, F1-F4 and the level,
// the mode (which follows the level in the settings message too), the label, the number, the
// sync frequency, the battery.
std::vector<std::string_view> FileKeys() {
  std::vector<std::string_view> keys = {kFormatKey};
  for (int kind = 0; kind < kFieldKindCount; ++kind) {
    keys.push_back(FieldKey(kind));
    if (kind == kFieldLevel) keys.push_back(kModeKey);
  }
  keys.push_back(kBatteryKey);
  return keys;
}

std::string KeyList() {
  std::string list;
  for (std::string_view key : FileKeys()) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  return list;
}

Error FileError(std::string message) {
  return {std::string(), std::move(message)};
}

// Line and column (both from 1) of the last of the first `read` bytes of `text`, the one the
// parser stopped at.
std::string LineAndColumn(std::string_view text, std::size_t read) {
  const std::string_view before = text.substr(0, std::min(read, text.size()) - (read > 0));
  const std::size_t newline = before.rfind('\n');
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t column = before.size() - (newline == std::string_view::npos ? 0 : newline + 1);
  return "line " + std::to_string(line) + ", column " + std::to_string(column + 1);
}

// A top-level member as read: its key and a scalar value, or an empty array or object standing
// for a container of that kind, whose contents are never needed.
struct Member {
  std::string key;
  json value;
};

// Reads a JSON text into the top-level members, in file order and duplicates included, so
// that nothing a later check could object to is merged or lost. The parser itself is not
// recursive; the nesting limit keeps a hostile file from costing more than it must.
class MemberReader {
 public:
  explicit MemberReader(std::string_view text) : text_(text) {}

  bool null() { return Value(nullptr); }
  bool boolean(bool v) { return Value(v); }
  bool number_integer(json::number_integer_t v) { return Value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Value(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return Value(v); }
  bool string(json::string_t& v) { return Value(std::move(v)); }
  bool binary(json::binary_t&) { return Value(json::array()); }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(json::string_t& k) {
    if (depth_ == 1) members_.push_back({std::move(k), nullptr});
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    error_ = FileError("not valid JSON at " + LineAndColumn(text_, position) + ": " +
                       SyntaxDescription(e.what()));
    return false;
  }

  const std::optional<Error>& error() const { return error_; }
  const json& top() const { return top_; }
  const std::vector<Member>& members() const { return members_; }

 private:
  bool Value(json v) {
    if (depth_ == 0) top_ = std::move(v);
    if (depth_ == 1 && !members_.empty()) members_.back().value = std::move(v);
    return true;
  }
  bool Open(json container) {
    if (depth_ >= kMaxSettingsNesting) {
      error_ = FileError("nested deeper than " + std::to_string(kMaxSettingsNesting) + " levels");
      return false;
    }
    Value(std::move(container));
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  // The parser's message, "[json.exception.parse_error.101] parse error at line 1, column 5:
  // syntax error ...; last read: '...'; expected ...", without the prefix and position and
  // without the text last read, which may be bytes that are not UTF-8.
  static std::string SyntaxDescription(std::string_view what) {
    const std::size_t bracket = what.find("] ");
    if (bracket != std::string_view::npos) what.remove_prefix(bracket + 2);
    if (what.starts_with("parse error")) {
      const std::size_t colon = what.find(": ");
      if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    std::string out(what);
    const std::size_t last_read = out.find("; last read: '");
    if (last_read != std::string::npos) {
      const std::size_t expected = out.rfind("'; expected ");
      const std::size_t tail =
          expected != std::string::npos && expected > last_read ? expected + 1 : out.size();
      out.erase(last_read, tail - last_read);
    }
    return out;
  }

  std::string_view text_;
  int depth_ = 0;
  json top_;
  std::vector<Member> members_;
  std::optional<Error> error_;
};

// What a JSON value is: "an array", "an object", "a string", "a boolean", "null", "a number".
const char* TypeName(const json& v) {
  switch (v.type()) {
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::null:
      return "null";
    default:
      return "a number";
  }
}

// A member's value for a message: a scalar as written (true, 7, the string "12.25"), a
// container by its type.
std::string Described(const json& v) {
  if (v.is_string()) return "the string \"" + ShownGiven(v.get<std::string>()) + '"';
  if (v.is_boolean() || v.is_number()) return v.dump();
  return TypeName(v);
}

Error TypeError(const Member& m, std::string_view expected) {
  return KeyError(m.key, "expected " + std::string(expected) + ", got " + Described(m.value));
}

// JSON integers arrive as signed or unsigned 64-bit; beyond long long they are out of range
// for every key anyway.
long long IntegerOf(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<json::number_unsigned_t>();
    return u > static_cast<json::number_unsigned_t>(LLONG_MAX) ? LLONG_MAX
                                                               : static_cast<long long>(u);
  }
  return v.get<long long>();
}

// Stores a converted value, or hands back its error.
template <typename T, typename U>
std::optional<Error> Store(Result<U> result, std::optional<T>& into) {
  if (!result) return result.error;
  into = static_cast<T>(*result.value);
  return std::nullopt;
}

std::optional<Error> ReadFormat(const std::vector<Member>& members) {
  for (const Member& m : members) {
    if (m.key != kFormatKey) continue;
    if (!m.value.is_number_integer()) return TypeError(m, "an integer format version");
    const long long version = IntegerOf(m.value);
    if (version > kSettingsFormat) {
      return KeyError(m.key, "version " + std::to_string(version) +
                                 " is newer than this program reads (" +
                                 std::to_string(kSettingsFormat) + ")");
    }
    if (version < 1) {
      return KeyError(m.key, std::to_string(version) + " is not a format version (the first is 1)");
    }
  }
  return std::nullopt;
}

int FieldKindOf(std::string_view key) {
  for (int kind = 0; kind < kFieldKindCount; ++kind) {
    if (key == FieldKey(kind)) return kind;
  }
  return -1;
}

std::optional<Error> ReadMember(const Member& m, Settings& s) {
  const json& v = m.value;
  const int kind = FieldKindOf(m.key);
  if (kind < 0 && m.key != kModeKey && m.key != kBatteryKey && m.key != kFormatKey) {
    return KeyError(m.key, "unknown key (the keys are " + KeyList() + ")");
  }
  if (m.key == kFormatKey || v.is_null()) return std::nullopt;
  if (kind >= 0) {
    if (IsFrequencyKind(kind)) {
      if (!v.is_number()) return TypeError(m, "a frequency in MHz or null");
      auto& into = kind == kFieldSync ? s.sync : s.frequency[kind];
      return Store(FrequencyFromMegahertz(v.get<double>(), kind, m.key), into);
    }
    if (kind == kFieldLevel) {
      if (!v.is_number()) return TypeError(m, "a level (72.0 to 118.0) or null");
      return Store(LevelFromNumber(v.get<double>(), m.key), s.level);
    }
    if (kind == kFieldLabel) {
      if (!v.is_string()) return TypeError(m, "a text or null");
      return Store(LabelFromUtf8(v.get<std::string>(), m.key), s.label);
    }
    if (!v.is_number_integer()) return TypeError(m, "a whole number 1 to 8 or null");
    return Store(NumberFromInteger(IntegerOf(v), m.key), s.number);
  }
  if (m.key == kModeKey) {
    if (!v.is_string()) return TypeError(m, "\"pilot\", \"continuous\", \"scanning\" or null");
    const std::string name = v.get<std::string>();
    s.mode = ModeFromName(name);
    if (!s.mode) {
      return KeyError(m.key,
                      '"' + ShownGiven(name) + "\" is not a mode (pilot, continuous or scanning)");
    }
    return std::nullopt;
  }
  if (m.key == kBatteryKey) {
    if (!v.is_number_integer()) return TypeError(m, "a whole number 0 to 255 or null");
    return Store(BatteryFromInteger(IntegerOf(v), m.key), s.battery);
  }
  return std::nullopt;
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Result<Settings> ParseSettingsFile(std::string_view text) {
  if (text.size() > kMaxSettingsFileSize) {
    return {std::nullopt, FileError("larger than " + std::to_string(kMaxSettingsFileSize) +
                                    " bytes (" + std::to_string(text.size()) + ")")};
  }
  if (IsBlank(text)) return {std::nullopt, FileError("empty, where a JSON object was expected")};

  // The parser takes a NUL byte for the end of the text and would ignore all that follows.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return {std::nullopt,
            FileError("not valid JSON at " + LineAndColumn(text, nul + 1) + ": a NUL byte")};
  }
  MemberReader reader(text);
  json::sax_parse(text.begin(), text.end(), &reader);
  if (reader.error()) return {std::nullopt, *reader.error()};
  if (!reader.top().is_object()) {
    return {std::nullopt, FileError(std::string("holds ") + TypeName(reader.top()) +
                                    ", where a JSON object was expected")};
  }

  const std::vector<Member>& members = reader.members();
  if (auto error = ReadFormat(members)) return {std::nullopt, *error};
  Settings settings;
  std::set<std::string> seen;
  for (const Member& m : members) {
    if (!seen.insert(m.key).second) {
      return {std::nullopt, KeyError(m.key, "appears more than once")};
    }
    if (auto error = ReadMember(m, settings)) return {std::nullopt, *error};
  }
  return {std::move(settings), {}};
}

Result<std::string> FormatSettingsFile(const Settings& s) {
  if (auto error = CheckSettings(s)) return {std::nullopt, *error};
  const auto value = [](const auto& v, auto convert) {
    return v ? nlohmann::ordered_json(convert(*v)) : nlohmann::ordered_json(nullptr);
  };
  const auto mhz = [](uint32_t code) { return code / 8.0; };
  const auto same = [](auto v) { return v; };

  nlohmann::ordered_json j;
  j[kFormatKey] = kSettingsFormat;
  for (int i = 0; i < 4; ++i) j[FieldKey(i)] = value(s.frequency[i], mhz);
  j[FieldKey(kFieldLevel)] = value(s.level, [](unsigned tenths) { return tenths / 10.0; });
  j[kModeKey] = value(s.mode, [](int mode) { return std::string(ModeName(mode)); });
  j[FieldKey(kFieldLabel)] = value(s.label, [](const std::string& l) { return Cp1251ToUtf8(l); });
  j[FieldKey(kFieldNumber)] = value(s.number, same);
  j[FieldKey(kFieldSync)] = value(s.sync, mhz);
  j[kBatteryKey] = value(s.battery, same);
  return {j.dump(2, ' ', false, json::error_handler_t::replace) + '\n', {}};
}

Result<std::string> ReadFileBounded(const std::string& path, std::size_t max_bytes) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) return {std::nullopt, FileError(std::strerror(errno))};
  std::string text;
  char chunk[4096];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    text.append(chunk, n);
    if (text.size() > max_bytes) {
      return {std::nullopt, FileError("larger than " + std::to_string(max_bytes) + " bytes")};
    }
    if (n < sizeof chunk) break;
  }
  if (std::ferror(file.get())) return {std::nullopt, FileError(std::strerror(errno))};
  return {std::move(text), {}};
}

}  // namespace krt::config
