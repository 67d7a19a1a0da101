/*
 * Reads the text `krt01 apply` takes. ParseApplyFile reads it as a JSON object and passes it to
 * ReadBench when any top member is "generators", and otherwise to SettingsFromTree as a settings
 * file. ReadBench checks the format and the top keys and reads the shared "settings" with
 * ReadValues. ReadGenerators then starts each entry from a copy of those shared values, which
 * ReadValues overwrites with the entry's own keys and port. Each error is returned as soon as it
 * is found, with Within putting where it arose in front of its message, so the first fault ends
 * the read.
 */
#include "config/bench_file.h"

#include <set>
#include <utility>

#include "config/json_tree.h"

namespace krt::config {
namespace {

using nlohmann::json;

constexpr std::string_view kSettingsKey = "settings";
constexpr std::string_view kGeneratorsKey = "generators";
constexpr std::string_view kPortKey = "port";

// `where` before an error's message: "settings: f1: ...", "generator 2 (/dev/ttyUSB1): ...".
Error Within(const std::string& where, Error error) {
  // For example, a message "f1: ..." with where "settings" becomes "settings: f1: ...".
  error.message = where + ": " + error.message;
  return error;
}

bool IsSettingsKey(std::string_view key) {
  // Format and battery count as settings keys here so that ReadValues can refuse them with their
  // own message rather than as unknown keys.
  if (key == kFormatKey || key == kModeKey || key == kBatteryKey) return true;
  for (int kind = 0; kind < kFieldKindCount; ++kind) {
    if (key == FieldKey(kind)) return true;
  }
  return false;
}

// The value of settings key `key` made unknown.
void Clear(std::string_view key, Settings& s) {
  // Field kinds 0 to 3 are the four frequencies, held at the same index of s.frequency.
  for (int i = 0; i < 4; ++i) {
    if (key == FieldKey(i)) s.frequency[static_cast<std::size_t>(i)].reset();
  }
  if (key == FieldKey(kFieldLevel)) s.level.reset();
  if (key == kModeKey) s.mode.reset();
  if (key == FieldKey(kFieldLabel)) s.label.reset();
  if (key == FieldKey(kFieldNumber)) s.number.reset();
  if (key == FieldKey(kFieldSync)) s.sync.reset();
}

// The settings keys of an object: the bench's shared values or one generator's. `port`, when
// given, takes the generator's port.
std::optional<Error> ReadValues(const JsonTree& object, Settings& values,
                                std::optional<std::string>* port) {
  // JsonTree keeps duplicate members, so a key repeated within one object is refused here.
  std::set<std::string> seen;
  for (const Member& m : MembersOf(object)) {
    if (!seen.insert(m.key).second) return KeyError(m.key, "appears more than once");
    if (port != nullptr && m.key == kPortKey) {
      if (!m.value.is_string()) return TypeError(m, "a port (COM1-COM4 or a device path)");
      const std::string given = m.value.get<std::string>();
      // Only the exact texts "COM1" to "COM4" pass as COM ports: "COM5", "COM10" and "com1" do
      // not, and fall back to needing a leading "/".
      const bool com =
          given.size() == 4 && given.starts_with("COM") && given[3] >= '1' && given[3] <= '4';
      if (!com && !given.starts_with("/")) {
        return KeyError(
            m.key, '"' + ShownGiven(given) + "\" is neither COM1-COM4 nor an absolute device path");
      }
      *port = given;
      continue;
    }
    if (!IsSettingsKey(m.key)) {
      return KeyError(m.key, port != nullptr
                                 ? "unknown key (a generator takes port and the keys of "
                                   "a settings file but format and battery)"
                                 : "unknown key (the settings take the keys of a "
                                   "settings file but format and battery)");
    }
    // This runs after the unknown-key check, which lets format and battery through as settings
    // keys.
    if (m.key == kFormatKey || m.key == kBatteryKey) {
      return KeyError(m.key, m.key == kBatteryKey
                                 ? "is read from a generator, never written; leave it out"
                                 : "belongs at the top of the bench file");
    }
    // A null reads as unknown: a generator's takes the shared value away from it.
    if (m.value.is_null()) Clear(m.key, values);
    if (auto error = ReadSettingsMember(m, values)) return error;
  }
  return std::nullopt;
}

Result<std::vector<BenchGenerator>> ReadGenerators(const JsonTree& list, const Settings& shared) {
  if (!list.value.is_array()) {
    return {std::nullopt,
            KeyError(kGeneratorsKey,
                     std::string("expected a list of generators, got ") + TypeName(list.value))};
  }
  // An empty list and a list of 65 entries are both refused, with the count in the message.
  if (list.items.empty() || list.items.size() > kMaxBenchGenerators) {
    return {std::nullopt, KeyError(kGeneratorsKey, std::to_string(list.items.size()) +
                                                       " generators; a bench has 1 to " +
                                                       std::to_string(kMaxBenchGenerators))};
  }
  std::vector<BenchGenerator> generators;
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    const JsonTree& item = list.items[i];
    // Entries are numbered from 1 in messages, so items[1] is "generator 2".
    const std::string entry = "generator " + std::to_string(i + 1);
    if (!item.value.is_object()) {
      return {std::nullopt,
              FileError(entry + ": expected an object with its port, got " + TypeName(item.value))};
    }
    // Each generator begins with a copy of the shared values; its own keys then replace them one
    // by one.
    BenchGenerator generator{i + 1, {}, shared};
    std::optional<std::string> port;
    const std::optional<Error> error = ReadValues(item, generator.wanted, &port);
    // The port appears in the prefix only if it came before the failing key, because ReadValues
    // stops at the first error.
    const std::string where = port ? entry + " (" + ShownGiven(*port) + ")" : entry;
    if (error) return {std::nullopt, Within(where, *error)};
    // The port check comes after the values, so a bad value is reported before a missing port.
    if (!port) return {std::nullopt, FileError(entry + ": no \"port\"")};
    generator.port = std::move(*port);
    generators.push_back(std::move(generator));
  }
  return {std::move(generators), {}};
}

Result<ApplyFile> ReadBench(const JsonTree& top) {
  const std::vector<Member> members = MembersOf(top);
  if (auto error = ReadFormat(members, kBenchFormat)) return {std::nullopt, *error};
  std::set<std::string> seen;
  const JsonTree* settings = nullptr;
  const JsonTree* generators = nullptr;
  // This loop goes over the tree's members rather than `members`, because the JsonTree of each
  // value is needed; front() is its single value.
  for (const JsonMember& m : top.members) {
    if (!seen.insert(m.key).second)
      return {std::nullopt, KeyError(m.key, "appears more than once")};
    if (m.key == kSettingsKey) {
      settings = &m.value.front();
    } else if (m.key == kGeneratorsKey) {
      generators = &m.value.front();
    } else if (m.key != kFormatKey) {
      return {std::nullopt,
              KeyError(m.key, "unknown key (a bench file has format, settings and generators)")};
    }
  }
  ApplyFile file;
  file.bench = true;
  if (settings != nullptr) {
    if (!settings->value.is_object()) {
      return {std::nullopt, KeyError(kSettingsKey, std::string("expected an object, got ") +
                                                       TypeName(settings->value))};
    }
    // Shared settings are read in full before any generator copies them, whatever their order in
    // the file.
    if (auto error = ReadValues(*settings, file.settings, nullptr)) {
      return {std::nullopt, Within(std::string(kSettingsKey), *error)};
    }
  }
  // `generators` is never null here: ParseApplyFile calls ReadBench only when the top object has
  // that key.
  Result<std::vector<BenchGenerator>> list = ReadGenerators(*generators, file.settings);
  if (!list) return {std::nullopt, list.error};
  file.generators = std::move(*list.value);
  return {std::move(file), {}};
}

}  // namespace

// The reader names a value it cannot read by its place ("generators: item 2: f1: ..."); in a
// bench file that is a generator entry, named as every other error names it.
Error AsEntry(Error error) {
  constexpr std::string_view kItem = "generators: item ";
  // For example, "generators: item 2: f1: ..." becomes "generator 2: f1: ...". Any other message
  // is left unchanged.
  if (error.message.starts_with(kItem)) {
    error.message = "generator " + error.message.substr(kItem.size());
  }
  return error;
}

Result<ApplyFile> ParseApplyFile(std::string_view text) {
  const Result<JsonTree> tree = ReadJsonObject(text);
  if (!tree) return {std::nullopt, AsEntry(tree.error)};
  // The key's presence alone selects the bench reader, whatever its value; ReadGenerators then
  // refuses a value that is not a list.
  for (const JsonMember& m : tree.value->members) {
    if (m.key == kGeneratorsKey) return ReadBench(*tree.value);
  }
  Result<Settings> settings = SettingsFromTree(*tree.value);
  if (!settings) return {std::nullopt, settings.error};
  ApplyFile file;
  file.settings = std::move(*settings.value);
  return {std::move(file), {}};
}

}  // namespace krt::config
