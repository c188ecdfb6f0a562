// Hostile event payloads for the events check: values a careless or broken host could
// deliver (empty, of the wrong types, nested deeply, very large, texts that are not UTF-8),
// built in an arena that owns every text and array, so that freeing the deepest of them
// recurses nowhere.
//
//   for (const HostilePayload& payload : HostilePayloads({"/mau-chat/v1/me"}, 2)) {
//     ValueArena arena;                          // one at a time: some are large
//     host.Deliver(eventName, payload.make(arena));  // payload.description says what it is
//   }
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mau/plugin_abi.h"

namespace mau::validate {

// Owns the texts and arrays of the values it makes; they live as long as the arena.
class ValueArena {
 public:
  HostValue Empty() const { return HostValue{}; }
  HostValue Bool(bool value) const;
  HostValue Signed(int64_t value) const;
  HostValue Unsigned(uint64_t value) const;
  HostValue Float(double value) const;
  HostValue Text(std::string text);
  HostValue Blob(std::string bytes);
  HostValue Collection(std::vector<HostValue> items);
  HostValue Structure(std::vector<std::pair<std::string, HostValue>> members);

 private:
  std::deque<std::string> texts_;
  std::deque<std::vector<HostValue>> collections_;
  std::deque<std::vector<HostStructureEntry>> structures_;
};

struct HostilePayload {
  std::string description;  // "a collection nested 100000 deep as the data of /a/b"
  std::function<HostValue(ValueArena&)> make;  // the value, owned by the arena given
};

// The hostile payloads for one event: shapes of every kind and size as the whole payload,
// and for each of uris (the resources that event carries) the resource-event structure
// {uri, eventType, data} with hostile members. Sizes and depths grow with strictness (1..3).
std::vector<HostilePayload> HostilePayloads(const std::vector<std::string>& uris, int strictness);

}  // namespace mau::validate
