/*
 * Builds host values for the events check. Scalar factories fill a zeroed HostValue, while texts,
 * blobs, collections and structures move their bytes and arrays into the arena's deques and return
 * values that point there. Because a deque keeps existing elements in place as it grows at the
 * end, pointers handed out earlier stay valid. HostilePayloads pairs each description with a
 * lambda, so no value, however large, exists until make is called with an arena.
 */
#include "hostile_values.h"

#include <limits>

namespace mau::validate {

namespace {

// Bytes that no UTF-8 reader may accept: a lone continuation byte, an overlong '/', a UTF-16
// surrogate, a sequence cut short and bytes that never occur.
constexpr std::string_view kInvalidUtf8 = "\x80 \xC0\xAF \xED\xA0\x80 \xE2\x82 \xFF\xFE";

struct Sizes {
  size_t depth;      // nesting of the deep values
  size_t textBytes;  // the very long text
  size_t items;      // the very long collection
  size_t members;    // the very wide structure
};

// Strictness 1 and 3 pick the light and heavy sets, and any other value picks the middle one; at 3
// the text is 64 << 20 = 67,108,864 bytes.
Sizes SizesFor(int strictness) {
  switch (strictness) {
    case 1:
      return {10'000, size_t{1} << 20, 100'000, 10'000};
    case 3:
      return {1'000'000, size_t{64} << 20, 4'000'000, 400'000};
    default:
      return {100'000, size_t{16} << 20, 1'000'000, 100'000};
  }
}

// Built bottom-up in a loop, so building never recurses: depth 0 is the bare 1, and depth 3 is
// [[[1]]].
HostValue NestedCollections(ValueArena& arena, size_t depth) {
  HostValue value = arena.Signed(1);
  for (size_t i = 0; i < depth; ++i) value = arena.Collection({value});
  return value;
}

// The same loop, with one-member structures {"data": ...} wrapped around the text "bottom".
HostValue NestedStructures(ValueArena& arena, size_t depth) {
  HostValue value = arena.Text("bottom");
  for (size_t i = 0; i < depth; ++i) value = arena.Structure({{"data", value}});
  return value;
}

// A count of 3 gives {member0: 0, member1: 1, member2: 2}, so all names are distinct.
HostValue WideStructure(ValueArena& arena, size_t count) {
  std::vector<std::pair<std::string, HostValue>> members;
  members.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    members.emplace_back("member" + std::to_string(i), arena.Signed(static_cast<int64_t>(i)));
  }
  return arena.Structure(std::move(members));
}

}  // namespace

HostValue ValueArena::Bool(bool value) const {
  // Value-initialised, so payload bytes that are not set stay zero.
  HostValue v{};
  v.type = MAU_HOST_VALUE_BOOL;
  v.payload.boolean = value ? 1 : 0;
  return v;
}

HostValue ValueArena::Signed(int64_t value) const {
  HostValue v{};
  v.type = MAU_HOST_VALUE_SIGNED;
  v.payload.signedValue = value;
  return v;
}

HostValue ValueArena::Unsigned(uint64_t value) const {
  HostValue v{};
  v.type = MAU_HOST_VALUE_UNSIGNED;
  v.payload.unsignedValue = value;
  return v;
}

HostValue ValueArena::Float(double value) const {
  HostValue v{};
  v.type = MAU_HOST_VALUE_FLOAT;
  v.payload.floatValue = value;
  return v;
}

// The value points at the arena's copy and is typed borrowed, not owned; length is the byte count
// without the terminating NUL.
HostValue ValueArena::Text(std::string text) {
  const std::string& kept = texts_.emplace_back(std::move(text));
  HostValue v{};
  v.type = MAU_HOST_VALUE_STRING_BORROWED;
  v.payload.string.text = kept.c_str();
  v.payload.string.length = static_cast<uint32_t>(kept.size());
  return v;
}

// Stored in texts_ like Text; length, not a terminator, bounds the bytes, so NULs may occur.
HostValue ValueArena::Blob(std::string bytes) {
  const std::string& kept = texts_.emplace_back(std::move(bytes));
  HostValue v{};
  v.type = MAU_HOST_VALUE_BLOB_BORROWED;
  v.payload.blob.bytes = reinterpret_cast<const uint8_t*>(kept.data());
  v.payload.blob.length = static_cast<uint32_t>(kept.size());
  return v;
}

HostValue ValueArena::Collection(std::vector<HostValue> items) {
  std::vector<HostValue>& kept = collections_.emplace_back(std::move(items));
  HostValue v{};
  v.type = MAU_HOST_VALUE_COLLECTION;
  // An empty collection gets a null items pointer with count 0.
  v.payload.collection.items = kept.empty() ? nullptr : kept.data();
  v.payload.collection.count = static_cast<uint32_t>(kept.size());
  return v;
}

HostValue ValueArena::Structure(std::vector<std::pair<std::string, HostValue>> members) {
  std::vector<HostStructureEntry> entries;
  entries.reserve(members.size());
  for (auto& [name, value] : members) {
    // Each name is stored in texts_ before its entry takes c_str(); the value then points at the
    // entries vector kept in structures_.
    const std::string& kept = texts_.emplace_back(std::move(name));
    entries.push_back(HostStructureEntry{kept.c_str(), value, 0});
  }
  std::vector<HostStructureEntry>& kept = structures_.emplace_back(std::move(entries));
  HostValue v{};
  v.type = MAU_HOST_VALUE_STRUCTURE;
  v.payload.structure.entries = kept.empty() ? nullptr : kept.data();
  v.payload.structure.count = static_cast<uint32_t>(kept.size());
  return v;
}

std::vector<HostilePayload> HostilePayloads(const std::vector<std::string>& uris, int strictness) {
  const Sizes sizes = SizesFor(strictness);
  const std::string depth = std::to_string(sizes.depth);
  // invalid is copied into each lambda that uses it, as sizes is, so make still works after this
  // function returns.
  const std::string invalid(kInvalidUtf8);
  using A = ValueArena;
  // Seventeen shapes stand alone as the whole payload.
  std::vector<HostilePayload> payloads = {
      {"an empty value", [](A& a) { return a.Empty(); }},
      {"a bool", [](A& a) { return a.Bool(true); }},
      {"the number -1", [](A& a) { return a.Signed(-1); }},
      {"the largest unsigned number",
       [](A& a) { return a.Unsigned(std::numeric_limits<uint64_t>::max()); }},
      {"a NaN", [](A& a) { return a.Float(std::numeric_limits<double>::quiet_NaN()); }},
      {"an empty text", [](A& a) { return a.Text(""); }},
      {"a text that is not UTF-8", [=](A& a) { return a.Text(invalid); }},
      {"a blob", [](A& a) { return a.Blob(std::string("\0\1\2", 3)); }},
      {"an empty collection", [](A& a) { return a.Collection({}); }},
      {"an empty structure", [](A& a) { return a.Structure({}); }},
      {"a structure whose members have the wrong types",
       [](A& a) {
         // Each of the three resource-event members gets a type other than the one the events
         // below use.
         return a.Structure({{"uri", a.Signed(42)},
                             {"eventType", a.Collection({a.Empty()})},
                             {"data", a.Blob("data")}});
       }},
      {"a structure whose URI is not UTF-8",
       [=](A& a) {
         // The other members are well-formed, so only the URI's bytes are wrong.
         return a.Structure({{"uri", a.Text("/" + invalid)},
                             {"eventType", a.Text("Update")},
                             {"data", a.Structure({})}});
       }},
      {"a collection nested " + depth + " deep",
       [=](A& a) { return NestedCollections(a, sizes.depth); }},
      {"structures nested " + depth + " deep",
       [=](A& a) { return NestedStructures(a, sizes.depth); }},
      {"a text of " + std::to_string(sizes.textBytes >> 20) + " MiB",
       [=](A& a) { return a.Text(std::string(sizes.textBytes, 'x')); }},
      {"a collection of " + std::to_string(sizes.items) + " numbers",
       [=](A& a) { return a.Collection(std::vector<HostValue>(sizes.items, a.Signed(7))); }},
      {"a structure of " + std::to_string(sizes.members) + " members",
       [=](A& a) { return WideStructure(a, sizes.members); }},
  };
  // Each URI adds twelve payloads, each of them the structure {uri, eventType, data}; two URIs
  // give 17 + 24 = 41.
  for (const std::string& uri : uris) {
    // The resource event of uri, with the event type and data that make() gives.
    const auto event = [&](std::string description, std::string eventType,
                           std::function<HostValue(A&)> data) {
      // uri refers into the caller's vector, and eventType and data are parameters, so copies keep
      // make usable after this function returns.
      payloads.push_back({std::move(description), [=](A& a) {
                            return a.Structure({{"uri", a.Text(uri)},
                                                {"eventType", a.Text(eventType)},
                                                {"data", data(a)}});
                          }});
    };
    const std::string of = " as the data of " + uri;
    event("an empty value" + of, "Update", [](A& a) { return a.Empty(); });
    event("a text" + of, "Update", [](A& a) { return a.Text("text"); });
    event("a collection of numbers" + of, "Update", [](A& a) {
      return a.Collection({a.Signed(1), a.Signed(2), a.Signed(3)});
    });
    event("a collection nested " + depth + " deep" + of, "Update",
          [=](A& a) { return NestedCollections(a, sizes.depth); });
    event("structures nested " + depth + " deep" + of, "Update",
          [=](A& a) { return NestedStructures(a, sizes.depth); });
    event("a text of " + std::to_string(sizes.textBytes >> 20) + " MiB" + of, "Update",
          [=](A& a) { return a.Text(std::string(sizes.textBytes, 'x')); });
    event("a collection of " + std::to_string(sizes.items) + " numbers" + of, "Update",
          [=](A& a) { return a.Collection(std::vector<HostValue>(sizes.items, a.Signed(7))); });
    event("a structure of " + std::to_string(sizes.members) + " members" + of, "Update",
          [=](A& a) { return WideStructure(a, sizes.members); });
    // The invalid bytes appear both as a member name and as texts.
    event("member names and texts that are not UTF-8" + of, "Update", [=](A& a) {
      return a.Structure({{invalid, a.Text(invalid)}, {"name", a.Text(invalid)}});
    });
    // Here the event type itself carries the invalid bytes; the two events after it vary the type
    // as well, with an unknown "Explode" and a "Delete" with an empty value.
    event("an event type that is not UTF-8 for " + uri, invalid,
          [](A& a) { return a.Structure({}); });
    event("an unknown event type for " + uri, "Explode", [](A& a) { return a.Structure({}); });
    event("a deletion of " + uri, "Delete", [](A& a) { return a.Empty(); });
  }
  return payloads;
}

}  // namespace mau::validate
