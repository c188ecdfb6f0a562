// Invented records shared by the binding tests: a small champion roster with a nested
// struct, an enum, vectors, an object field and a blob.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/value/binding_value.h"
#include "binding/records/record_builder.h"
#include "binding/records/type_registry.h"

namespace mau::test {

// Lane's values start at 1, so a value-initialised Lane, which is zero, matches none of the
// registered values. Champion sets Top explicitly instead.
enum class Lane : int32_t { Top = 1, Middle = 2, Bottom = 3 };

struct Stats {
  int32_t attack = 0;
  int32_t defense = 0;
};

// One field of each shape the binding handles: integers, a string, an enum, a nested record,
// vectors of strings and of records, a BindingValue, a bool, a double, a byte-sized integer and a
// byte vector.
struct Champion {
  int32_t id = 0;
  std::string name;
  Lane lane = Lane::Top;
  Stats stats;
  std::vector<std::string> roles;
  std::vector<Stats> history;
  BindingValue extra;
  bool ranked = false;
  double rating = 0;
  uint8_t level = 0;
  std::vector<uint8_t> icon;
  std::string nickname;  // omitted from values when empty
};

// Registers Lane and Stats before Champion, whose lane, stats and history fields use them.
inline void RegisterRoster(BindingTypeRegistry& registry) {
  // Middle alone among the Lane values carries a description.
  registry.Enum<Lane>("Lane")
      .Description("Where a champion plays.")
      .Value("Top", Lane::Top)
      .Value("Middle", Lane::Middle, "The central lane")
      .Value("Bottom", Lane::Bottom);
  registry.Record<Stats>("Stats").Field("attack", &Stats::attack).Field("defense", &Stats::defense);
  // Of Champion's fields, id is required, roles is optional and nickname is left out when empty.
  // The others use the default field options.
  registry.Record<Champion>("Champion")
      .Description("A playable character.")
      .Tag("roster")
      .Field("id", &Champion::id, {.description = "Numeric id", .required = true})
      .Field("name", &Champion::name, "Display name")
      .Field("lane", &Champion::lane)
      .Field("stats", &Champion::stats)
      .Field("roles", &Champion::roles, {.optional = true})
      .Field("history", &Champion::history)
      .Field("extra", &Champion::extra)
      .Field("ranked", &Champion::ranked)
      .Field("rating", &Champion::rating)
      .Field("level", &Champion::level)
      .Field("icon", &Champion::icon)
      .Field("nickname", &Champion::nickname, {.omitWhenEmpty = true});
}

}  // namespace mau::test
