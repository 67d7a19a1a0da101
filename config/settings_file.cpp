#include "config/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/json_tree.h"
#include "trace/cp1251.h"
#include "trace/utf8.h"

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

// Line and column (both from 1) of the last of the first `read` bytes of `text`, the one the
// parser stopped at.
std::string LineAndColumn(std::string_view text, std::size_t read) {
  const std::string_view before = text.substr(0, std::min(read, text.size()) - (read > 0));
  const std::size_t newline = before.rfind('\n');
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t column = before.size() - (newline == std::string_view::npos ? 0 : newline + 1);
  return "line " + std::to_string(line) + ", column " + std::to_string(column + 1);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a \u escape's four hex digits, nothing when they are not all there.
std::optional<unsigned> EscapedUnit(std::string_view text, std::size_t at) {
  if (text.size() < at + 6 || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  const std::string_view hex = text.substr(at + 2, 4);
  if (!std::all_of(hex.begin(), hex.end(), IsHexDigit)) return std::nullopt;
  return static_cast<unsigned>(std::stoul(std::string(hex), nullptr, 16));
}

bool IsHighSurrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// What is wrong in a string whose text, from after its opening quote up to and including the
// byte the parser stopped at, is `body`; nothing when `body` is a whole, well-formed string
// (it ends in its closing quote, and the string stood where no string may).
std::optional<std::string> StringProblem(std::string_view body) {
  std::size_t i = 0;
  while (i < body.size()) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (byte == '"') return std::nullopt;
    if (byte < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", byte);
      return std::string("control character ") + code + " in a string, where JSON needs an escape";
    }
    if (byte == '\\') {
      const char next = i + 1 < body.size() ? body[i + 1] : '\0';
      if (next != 'u') {
        if (std::string_view("\"\\/bfnrt").find(next) == std::string_view::npos) {
          return "an escape that JSON does not have in a string ('" +
                 ShownGiven(body.substr(i, 2)) + "')";
        }
        i += 2;
        continue;
      }
      const std::optional<unsigned> unit = EscapedUnit(body, i);
      if (!unit) return std::string("a \\u escape without four hex digits in a string");
      const std::optional<unsigned> low = EscapedUnit(body, i + 6);
      const bool paired = IsHighSurrogate(*unit) && low && IsLowSurrogate(*low);
      if (!paired && (IsHighSurrogate(*unit) || IsLowSurrogate(*unit))) {
        return "a \\u escape of half a surrogate pair in a string ('" +
               std::string(body.substr(i, 6)) + "')";
      }
      i += paired ? 12 : 6;
      continue;
    }
    const Utf8Char c = DecodeUtf8(body.substr(i));
    if (!c.valid) return std::string("bytes that are not UTF-8 in a string");
    i += c.length;
  }
  return std::string("a string without its closing quote");
}

bool IsDelimiter(char c) {
  return std::string_view(" \t\r\n{}[],:\"").find(c) != std::string_view::npos;
}

// The word of the file that starts at `at`: a structural character alone, or the bytes up to
// the next delimiter (at most 20), shown as ShownGiven makes them.
std::string WordAt(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  if (!IsDelimiter(text[at])) {
    while (end < text.size() && end - at < 20 && !IsDelimiter(text[end])) ++end;
  }
  return "'" + ShownGiven(text.substr(at, end - at)) + "'";
}

// What stopped the parser, told from the file's own bytes where it stopped: `read` bytes were
// read, the last of them the one it stopped at (past the end: the text ended first). The
// parser's own message and token quote the file's bytes (and its token runs on past structural
// characters), so the message is made here; what it shows of the file is made printable by
// ShownGiven. `after_top`: the top-level value was complete.
std::string SyntaxProblem(std::string_view text, std::size_t read, bool after_top) {
  // Where strings begin and end up to the stop, escapes skipped.
  std::size_t string_start = std::string_view::npos;
  const std::size_t stop = std::min(read, text.size() + 1) - (read > 0);
  for (std::size_t i = 0; i < stop && i < text.size(); ++i) {
    if (string_start == std::string_view::npos) {
      if (text[i] == '"') string_start = i;
    } else if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      string_start = std::string_view::npos;
    }
  }
  const bool at_end = stop >= text.size();
  if (string_start != std::string_view::npos) {
    const std::string_view body = text.substr(string_start + 1, stop - string_start);
    if (std::optional<std::string> problem = StringProblem(body)) return *problem;
    return "unexpected '\"" + ShownGiven(body) + "'";
  }
  if (at_end) return "the text ends before the object does";
  if (after_top) return "text after the object: " + WordAt(text, stop);
  return "unexpected " + WordAt(text, stop);
}

// The digits of a number's text before its exponent hold one that is not 0.
bool NonZeroMantissa(std::string_view text) {
  const std::string_view mantissa = text.substr(0, text.find_first_of("eE"));
  return mantissa.find_first_of("123456789") != std::string_view::npos;
}

// Reads a JSON text into a JsonTree, every object's members in file order and duplicates
// included, so that nothing a later check could object to is merged or lost. The parser itself
// is not recursive; the nesting limit keeps a hostile file from costing more than it must. The
// parser's own error text quotes bytes of the file, so the messages here are made from where it
// stopped (SyntaxProblem) and, for a number out of range, its token.
class TreeReader {
 public:
  explicit TreeReader(std::string_view text) : text_(text) {}

  bool null() { return Value(nullptr); }
  bool boolean(bool v) { return Value(v); }
  bool number_integer(json::number_integer_t v) { return Value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Value(v); }
  bool number_float(json::number_float_t v, const json::string_t& text) {
    // strtod reads 1e-400 as 0, which is a value of its own here (F1 off).
    if (v == 0 && NonZeroMantissa(text)) {
      return Fail(ShownGiven(text) + " is too small a number to be read (it would read as 0)");
    }
    return Value(v);
  }
  bool string(json::string_t& v) { return Value(std::move(v)); }
  bool binary(json::binary_t&) { return Value(json::array()); }
  bool start_object(std::size_t) { return Open(json::object()); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(json::string_t& k) {
    open_.back()->members.push_back({std::move(k), std::vector<JsonTree>(1)});
    return true;
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    // 406: a number beyond the range of a double (1e400).
    if (e.id == 406) return Fail(ShownGiven(token) + " is too large a number to be read");
    error_ = FileError("not valid JSON at " + LineAndColumn(text_, position) + ": " +
                       SyntaxProblem(text_, position, done_));
    return false;
  }

  const std::optional<Error>& error() const { return error_; }
  JsonTree& top() { return top_; }

 private:
  // Where the next value goes: the top, the last member of the open object, or a new item of
  // the open array.
  JsonTree& Slot() {
    if (open_.empty()) return top_;
    JsonTree& container = *open_.back();
    if (container.value.is_object()) return container.members.back().value.front();
    return container.items.emplace_back();
  }
  bool Value(json v) {
    Slot().value = std::move(v);
    if (open_.empty()) done_ = true;
    return true;
  }
  bool Open(json container) {
    if (open_.size() >= static_cast<std::size_t>(kMaxSettingsNesting)) {
      error_ = FileError("nested deeper than " + std::to_string(kMaxSettingsNesting) + " levels");
      return false;
    }
    JsonTree& slot = Slot();
    slot.value = std::move(container);
    open_.push_back(&slot);
    return true;
  }
  bool Close() {
    open_.pop_back();
    done_ = open_.empty();
    return true;
  }
  // A value that cannot be read: an error of the top-level member it belongs to, its message
  // naming its place from the top ("f1: ...", "generators: item 2: f1: ..."), or of the file
  // when it belongs to none.
  bool Fail(const std::string& problem) {
    std::vector<std::string> place;
    std::string key;
    for (std::size_t i = 0; i < open_.size(); ++i) {
      const JsonTree& container = *open_[i];
      const bool innermost = i + 1 == open_.size();
      if (container.value.is_object()) {
        if (container.members.empty()) continue;
        // The error's key is the top-level one, which its message starts with.
        if (i == 0) key = container.members.back().key;
        place.push_back(ShownGiven(container.members.back().key));
      } else {
        const std::size_t item = container.items.size() + (innermost ? 1 : 0);
        place.push_back("item " + std::to_string(item));
      }
    }
    if (place.empty()) {
      error_ = FileError(problem);
      return false;
    }
    // Deep down, the outermost place and the innermost one tell where it is.
    if (place.size() > 3) {
      place.erase(place.begin() + 1, place.end() - 1);
      place.insert(place.begin() + 1, "...");
    }
    std::string where;
    for (const std::string& p : place) where += p + ": ";
    error_ = Error{key, where + problem};
    return false;
  }

  std::string_view text_;
  bool done_ = false;  // the top-level value is complete
  JsonTree top_;
  // The containers being read, outermost first. Pointers stay valid: a container's members and
  // items only grow past the open one, which is always the last.
  std::vector<JsonTree*> open_;
  std::optional<Error> error_;
};

}  // namespace

Error FileError(std::string message) {
  return {std::string(), std::move(message)};
}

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

namespace {

// A member's value for a message: a scalar as written (true, 7, the string "12.25"), a
// container by its type.
std::string Described(const json& v) {
  if (v.is_string()) return "the string \"" + ShownGiven(v.get<std::string>()) + '"';
  if (v.is_boolean() || v.is_number()) return v.dump();
  return TypeName(v);
}

}  // namespace

Error TypeError(const Member& m, std::string_view expected) {
  return KeyError(m.key, "expected " + std::string(expected) + ", got " + Described(m.value));
}

namespace {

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

}  // namespace

std::optional<Error> ReadFormat(const std::vector<Member>& members, int newest) {
  for (const Member& m : members) {
    if (m.key != kFormatKey) continue;
    if (!m.value.is_number_integer()) return TypeError(m, "an integer format version");
    const long long version = IntegerOf(m.value);
    if (version > newest) {
      return KeyError(m.key, "version " + std::to_string(version) +
                                 " is newer than this program reads (" + std::to_string(newest) +
                                 ")");
    }
    if (version < 1) {
      return KeyError(m.key, std::to_string(version) + " is not a format version (the first is 1)");
    }
  }
  return std::nullopt;
}

namespace {

int FieldKindOf(std::string_view key) {
  for (int kind = 0; kind < kFieldKindCount; ++kind) {
    if (key == FieldKey(kind)) return kind;
  }
  return -1;
}

}  // namespace

std::optional<Error> ReadSettingsMember(const Member& m, Settings& s) {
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

namespace {

// Why a file of this kind is not read when only regular files are: a folder as the system
// says it, anything else by its kind.
std::optional<Error> NotRegular(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return FileError(std::strerror(EISDIR));
  const char* kind = S_ISFIFO(info.st_mode)   ? "a named pipe (FIFO)"
                     : S_ISCHR(info.st_mode)  ? "a character device"
                     : S_ISBLK(info.st_mode)  ? "a block device"
                     : S_ISSOCK(info.st_mode) ? "a socket"
                                              : "not a file";
  return FileError(std::string(kind) + ", not a regular file");
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::vector<Member> MembersOf(const JsonTree& tree) {
  std::vector<Member> members;
  for (const JsonMember& m : tree.members) members.push_back({m.key, m.value.front().value});
  return members;
}

Result<JsonTree> ReadJsonObject(std::string_view text) {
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
  TreeReader reader(text);
  json::sax_parse(text.begin(), text.end(), &reader);
  if (reader.error()) return {std::nullopt, *reader.error()};
  if (!reader.top().value.is_object()) {
    return {std::nullopt, FileError(std::string("holds ") + TypeName(reader.top().value) +
                                    ", where a JSON object was expected")};
  }
  return {std::move(reader.top()), {}};
}

Result<Settings> ParseSettingsFile(std::string_view text) {
  const Result<JsonTree> tree = ReadJsonObject(text);
  if (!tree) return {std::nullopt, tree.error};
  return SettingsFromTree(*tree.value);
}

Result<Settings> SettingsFromTree(const JsonTree& tree) {
  const std::vector<Member> members = MembersOf(tree);
  if (auto error = ReadFormat(members, kSettingsFormat)) return {std::nullopt, *error};
  Settings settings;
  std::set<std::string> seen;
  for (const Member& m : members) {
    if (!seen.insert(m.key).second) {
      return {std::nullopt, KeyError(m.key, "appears more than once")};
    }
    if (auto error = ReadSettingsMember(m, settings)) return {std::nullopt, *error};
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

Result<std::string> ReadFileBounded(const std::string& path, std::size_t max_bytes,
                                    FileKinds kinds) {
  const bool regular_only = kinds == FileKinds::kRegularOnly;
  // Looked at before the open, so that no device is opened at all (opening a serial port raises
  // its modem lines); the open's O_NONBLOCK covers a path that changes in between.
  struct stat info {};
  if (regular_only && ::stat(path.c_str(), &info) != 0) {
    return {std::nullopt, FileError(std::strerror(errno))};
  }
  if (regular_only) {
    if (std::optional<Error> refused = NotRegular(info)) return {std::nullopt, *refused};
  }
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0) return {std::nullopt, FileError(std::strerror(errno))};
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(fd, "rb"), &std::fclose);
  if (!file) {
    const int error = errno;
    ::close(fd);
    return {std::nullopt, FileError(std::strerror(error))};
  }
  if (regular_only && ::fstat(fd, &info) != 0) {
    return {std::nullopt, FileError(std::strerror(errno))};
  }
  if (regular_only) {
    if (std::optional<Error> refused = NotRegular(info)) return {std::nullopt, *refused};
  }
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
