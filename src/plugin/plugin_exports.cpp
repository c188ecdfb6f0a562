/*
 * Turns a binding type registry into flat C tables the host reads: one type entry per registered
 * type, each with its field and tag arrays, and one event entry per event. Name and description
 * pointers borrow from the registry's strings or from text kept in typeStorage_, so both must
 * outlive the tables. Publish rewrites the exports_ header after each change, because a push_back
 * can move a vector's buffer and leave an earlier data pointer stale.
 */
#include "plugin/plugin_exports.h"

#include <cstring>

#include "binding/records/type_registry.h"

namespace mau {

// Every change to the function list republishes, since the host reads the array pointer and count
// from exports_.
void PluginExportTables::AddFunction(const PluginFunctionEntry& entry) {
  functions_.push_back(entry);
  Publish();
}

void PluginExportTables::ClearFunctions() {
  functions_.clear();
  Publish();
}

// Rebuilds from scratch: clearing all four tables first keeps a second call from appending
// duplicates.
void PluginExportTables::BuildFromRegistry(const BindingTypeRegistry& registry) {
  types_.clear();
  typeStorage_.clear();
  events_.clear();
  eventTags_.clear();

  for (const BindingTypeDescriptor* type : registry.Types()) {
    TypeStorage& storage = typeStorage_.emplace_back();
    if (type->isEnum) {
      // For an enum, each enumerator becomes a field entry. Its offset carries the enumerator's
      // value cast to 32 bits, its typeName is the enum's own name, and typeId, flags and optional
      // stay zero.
      for (const auto& [name, enumerator] : type->enumerators) {
        PluginFieldEntry field;
        // Zeroing first leaves every member not set below at zero for the host.
        std::memset(&field, 0, sizeof(field));
        field.name = enumerator.name.c_str();
        field.description = enumerator.description.c_str();
        field.typeName = type->name.c_str();
        field.offset = static_cast<uint32_t>(enumerator.value);
        storage.fields.push_back(field);
      }
    } else {
      for (const BindingFieldDescriptor& descriptor : type->fields) {
        PluginFieldEntry field;
        std::memset(&field, 0, sizeof(field));
        field.name = descriptor.name.c_str();
        field.description = descriptor.description.c_str();
        // The full type identifier is a temporary, so its text is stored in storage.texts; a
        // pointer into the temporary would dangle once this statement ends.
        field.typeName =
            storage.texts.emplace_back(FullTypeIdentifier(descriptor.type).type).c_str();
        field.offset = descriptor.offset;
        field.typeId = static_cast<uint32_t>(descriptor.type.id);
        field.elementTypeId = static_cast<uint32_t>(descriptor.type.elementId);
        field.flags = descriptor.flags;
        field.optional = descriptor.optional ? 1 : 0;
        storage.fields.push_back(field);
      }
    }
    for (const std::string& tag : type->tags) storage.tags.push_back(tag.c_str());

    PluginTypeEntry entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.name = type->name.c_str();
    entry.nameSpace = type->nameSpace.c_str();
    entry.description = type->description.c_str();
    entry.typeId = type->typeId;
    entry.size = type->nativeSize;
    // kind tells the host whether the field entries hold enumerators or struct members.
    entry.kind = static_cast<uint32_t>(type->isEnum ? BindingTypeId::Enum : BindingTypeId::Struct);
    entry.fields = storage.fields.empty() ? nullptr : storage.fields.data();
    entry.fieldCount = static_cast<uint32_t>(storage.fields.size());
    entry.tags = storage.tags.empty() ? nullptr : storage.tags.data();
    entry.tagCount = static_cast<uint32_t>(storage.tags.size());
    types_.push_back(entry);
  }

  for (const BindingEventDescriptor* event : registry.Events()) {
    std::vector<const char*>& tags = eventTags_.emplace_back();
    for (const std::string& tag : event->tags) tags.push_back(tag.c_str());
    PluginEventEntry entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.name = event->name.c_str();
    entry.nameSpace = event->nameSpace.c_str();
    // An event without a payload type gets an empty payload name rather than null.
    entry.payloadTypeName = event->payload != nullptr ? event->payload->name.c_str() : "";
    entry.description = event->description.c_str();
    entry.tags = tags.empty() ? nullptr : tags.data();
    entry.tagCount = static_cast<uint32_t>(tags.size());
    events_.push_back(entry);
  }
  // Events are also chained through next, each pointing at its successor; the last keeps the null
  // next from the memset. Linking waits until every push_back is done, since growing events_ could
  // move entries a link already points to.
  for (size_t i = 0; i + 1 < events_.size(); ++i) events_[i].next = &events_[i + 1];
  Publish();
}

// An empty table is published as null with count 0 rather than as an empty vector's data().
void PluginExportTables::Publish() {
  exports_.functions = functions_.empty() ? nullptr : functions_.data();
  exports_.functionCount = static_cast<uint32_t>(functions_.size());
  exports_.types = types_.empty() ? nullptr : types_.data();
  exports_.typeCount = static_cast<uint32_t>(types_.size());
  exports_.events = events_.empty() ? nullptr : events_.data();
  exports_.eventCount = static_cast<uint32_t>(events_.size());
}

}  // namespace mau
