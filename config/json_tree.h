#pragma once

// Internal to the settings library: the JSON reading that the settings file and the bench file
// share. Only config/*.cpp include this (nlohmann_json is the library's own dependency).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace krt::config {

struct JsonTree;

struct JsonMember {
  std::string key;
  std::vector<JsonTree> value;  // exactly one; a vector, as JsonTree is not complete here
};

// A JSON value as the file holds it: `value` a scalar, or an empty object or array marking a
// container, whose contents are `members` (in file order, duplicates kept) or `items`.
struct JsonTree {
  nlohmann::json value;
  std::vector<JsonMember> members;
  std::vector<JsonTree> items;
};

// A member with its value alone, a container's contents left out: how the settings file's keys
// are read.
struct Member {
  std::string key;
  nlohmann::json value;
};

// `tree`'s members as Members.
std::vector<Member> MembersOf(const JsonTree& tree);

// The text as a JSON object, with the settings file's limits (kMaxSettingsFileSize,
// kMaxSettingsNesting) and messages: a file that is empty, holds a NUL byte, is not JSON, holds
// a number a double cannot hold, or holds something other than an object is refused, with the
// line and column where the problem is; no byte of the file reaches a message unescaped.
Result<JsonTree> ReadJsonObject(std::string_view text);

// A settings file's object to its values (ParseSettingsFile after the JSON).
Result<Settings> SettingsFromTree(const JsonTree& tree);

// "format" among `members`: an integer from 1 to `newest`, or left out (1).
std::optional<Error> ReadFormat(const std::vector<Member>& members, int newest);

// One member of the settings file's keys into `settings`: an unknown key, a value of the wrong
// type or one out of range is an error naming the key. "format" is passed over.
std::optional<Error> ReadSettingsMember(const Member& member, Settings& settings);

// The error for a member of the wrong type: "key: expected <expected>, got <what it is>".
Error TypeError(const Member& member, std::string_view expected);

// What a JSON value is, for messages: "an array", "an object", "a string", "null", ...
const char* TypeName(const nlohmann::json& value);

// An error about the file as a whole (no key).
Error FileError(std::string message);

}  // namespace krt::config
