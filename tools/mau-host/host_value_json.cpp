/*
 * Converts between JSON text and HostValue trees using rapidjson, and builds and frees such trees.
 * JsonToHostValue parses the whole text, then Convert copies it into blocks from calloc.
 * FreeHostValue walks a tree, releases its owned strings, blobs, arrays, structures and names with
 * free, and then zeroes it. HostValueToJson walks a tree the other way through Write, which bounds
 * how deep containers nest. MakeHostString and MakeHostStructure allocate through the same
 * Allocate, which aborts when it fails, so FreeHostValue releases their results too.
 */
#include "host_value_json.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mau::host {

namespace {

// Nesting bound of the host's own reader: deep enough for any real resource.
constexpr unsigned kMaxDepth = 256;
// Nesting bound of what the host prints: the SDK hands the host trees up to 512 deep.
constexpr unsigned kMaxWrittenDepth = 512;

void* Allocate(size_t size) {
  // A size of 0 still gets a block, so null means failure; calloc's zero fill leaves every slot an
  // empty value with null pointers, which FreeHostValue can release even when Convert stops
  // halfway.
  void* block = std::calloc(size != 0 ? size : 1, 1);
  if (block == nullptr) std::abort();
  return block;
}

char* CopyText(const char* text, size_t length) {
  auto* copy = static_cast<char*>(Allocate(length + 1));
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

bool Convert(const rapidjson::Value& v, HostValue* out, unsigned depth) {
  std::memset(out, 0, sizeof *out);
  // out is zeroed first, so a value over the bound is left empty; the root is depth 0, so a value
  // nested 257 levels down fails.
  if (depth > kMaxDepth) return false;
  switch (v.GetType()) {
    case rapidjson::kNullType:
      return true;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      out->type = MAU_HOST_VALUE_BOOL;
      out->payload.boolean = v.GetBool() ? 1 : 0;
      return true;
    case rapidjson::kNumberType:
      // Int64 is tried first: 5 and -5 become SIGNED, 9223372036854775808 fits only Uint64 and
      // becomes UNSIGNED, and 1.5 becomes FLOAT.
      if (v.IsInt64()) {
        out->type = MAU_HOST_VALUE_SIGNED;
        out->payload.signedValue = v.GetInt64();
      } else if (v.IsUint64()) {
        out->type = MAU_HOST_VALUE_UNSIGNED;
        out->payload.unsignedValue = v.GetUint64();
      } else {
        out->type = MAU_HOST_VALUE_FLOAT;
        out->payload.floatValue = v.GetDouble();
      }
      return true;
    case rapidjson::kStringType:
      *out = MakeHostString(std::string_view(v.GetString(), v.GetStringLength()));
      return true;
    case rapidjson::kArrayType: {
      const rapidjson::SizeType n = v.Size();
      auto* items = n != 0 ? static_cast<HostValue*>(Allocate(sizeof(HostValue) * n)) : nullptr;
      out->type = MAU_HOST_VALUE_COLLECTION;
      out->payload.collection.items = n != 0 ? items : nullptr;
      out->payload.collection.count = n;
      for (rapidjson::SizeType i = 0; i < n; ++i) {
        // On failure the items already converted stay attached to out and the rest are still
        // zeroed, so the caller frees the whole partial tree at once.
        if (!Convert(v[i], &items[i], depth + 1)) return false;
      }
      return true;
    }
    case rapidjson::kObjectType: {
      const rapidjson::SizeType n = v.MemberCount();
      auto* entries =
          n != 0 ? static_cast<HostStructureEntry*>(Allocate(sizeof(HostStructureEntry) * n))
                 : nullptr;
      out->type = MAU_HOST_VALUE_STRUCTURE;
      out->payload.structure.entries = entries;
      out->payload.structure.count = n;
      rapidjson::SizeType i = 0;
      for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m, ++i) {
        // Names are copied with their stored length and marked as owned, so FreeHostValue releases
        // them.
        entries[i].name = CopyText(m->name.GetString(), m->name.GetStringLength());
        entries[i].nameOwned = 1;
        if (!Convert(m->value, &entries[i].value, depth + 1)) return false;
      }
      return true;
    }
  }
  return true;
}

std::string Base64(const uint8_t* bytes, uint32_t length) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four characters per started group of three bytes: 4 bytes reserve (4+2)/3*4 = 8.
  text.reserve((size_t{length} + 2) / 3 * 4);
  for (uint32_t i = 0; i < length; i += 3) {
    const uint32_t left = length - i;
    const uint32_t group = uint32_t{bytes[i]} << 16 | (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{bytes[i + 2]} : 0);
    text += kDigits[group >> 18 & 63];
    text += kDigits[group >> 12 & 63];
    // A final group of one byte yields two digits and "==", and a final group of two bytes yields
    // three digits and "=".
    text += left > 1 ? kDigits[group >> 6 & 63] : '=';
    text += left > 2 ? kDigits[group & 63] : '=';
  }
  return text;
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The payload members are read by value: the records are packed.
bool Write(JsonWriter& writer, const HostValue& v, unsigned depth, std::string* error) {
  const auto fail = [error](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  const uint32_t type = v.type;
  // Only containers are bounded: a collection at depth 512 fails, while a scalar at that depth is
  // still written.
  if ((type == MAU_HOST_VALUE_COLLECTION || type == MAU_HOST_VALUE_STRUCTURE) &&
      depth >= kMaxWrittenDepth) {
    return fail("nests deeper than " + std::to_string(kMaxWrittenDepth) + " levels");
  }
  switch (type) {
    case MAU_HOST_VALUE_EMPTY:
      return writer.Null();
    case MAU_HOST_VALUE_BOOL:
      return writer.Bool(v.payload.boolean != 0);
    case MAU_HOST_VALUE_SIGNED:
      return writer.Int64(v.payload.signedValue);
    case MAU_HOST_VALUE_UNSIGNED:
      return writer.Uint64(v.payload.unsignedValue);
    case MAU_HOST_VALUE_FLOAT: {
      const double d = v.payload.floatValue;
      // JSON has no NaN or infinity, so such a number is written as null.
      return std::isfinite(d) ? writer.Double(d) : writer.Null();
    }
    case MAU_HOST_VALUE_STRING_BORROWED:
    case MAU_HOST_VALUE_STRING_OWNED: {
      const char* text = v.payload.string.text;
      if (text == nullptr) return writer.String("", 0);
      // An owned string carries its length; a borrowed one is measured up to its NUL.
      const size_t length =
          type == MAU_HOST_VALUE_STRING_OWNED ? size_t{v.payload.string.length} : std::strlen(text);
      return writer.String(text, static_cast<rapidjson::SizeType>(length));
    }
    case MAU_HOST_VALUE_BLOB_BORROWED:
    case MAU_HOST_VALUE_BLOB_OWNED: {
      const uint8_t* bytes = v.payload.blob.bytes;
      const uint32_t length = v.payload.blob.length;
      if (bytes == nullptr && length != 0) return fail("a blob without its bytes");
      // Blobs become base64 text because JSON has no binary type; an empty blob gives "".
      const std::string text = Base64(bytes, length);
      return writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }
    case MAU_HOST_VALUE_COLLECTION: {
      const HostValue* items = v.payload.collection.items;
      const uint32_t count = v.payload.collection.count;
      if (items == nullptr && count != 0) return fail("a collection without its items");
      writer.StartArray();
      for (uint32_t i = 0; i < count; ++i) {
        if (!Write(writer, items[i], depth + 1, error)) return false;
      }
      return writer.EndArray();
    }
    case MAU_HOST_VALUE_STRUCTURE: {
      const HostStructureEntry* entries = v.payload.structure.entries;
      const uint32_t count = v.payload.structure.count;
      if (entries == nullptr && count != 0) return fail("a structure without its members");
      writer.StartObject();
      for (uint32_t i = 0; i < count; ++i) {
        const char* name = entries[i].name;
        if (name == nullptr) return fail("a structure member without a name");
        writer.Key(name);
        if (!Write(writer, entries[i].value, depth + 1, error)) return false;
      }
      return writer.EndObject();
    }
  }
  return fail("unknown value type " + std::to_string(type));
}

}  // namespace

bool HostValueToJson(const HostValue& value, std::string* json, std::string* error) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  // On failure json is left unchanged and the partial output in buffer is dropped.
  if (!Write(writer, value, 0, error)) return false;
  json->assign(buffer.GetString(), buffer.GetSize());
  return true;
}

bool JsonToHostValue(std::string_view json, HostValue* out, std::string* error) {
  // out is zeroed first, so every failure leaves a value that FreeHostValue can take.
  std::memset(out, 0, sizeof *out);
  rapidjson::Document document;
  // The iterative parser does not recurse, so deeply nested input cannot exhaust the stack while
  // parsing; the depth bound then applies in Convert.
  document.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
  if (document.HasParseError()) {
    if (error != nullptr) {
      *error = std::string(rapidjson::GetParseError_En(document.GetParseError())) + " at offset " +
               std::to_string(document.GetErrorOffset());
    }
    return false;
  }
  if (!Convert(document, out, 0)) {
    FreeHostValue(out);
    // Convert fails only on depth, hence the fixed message.
    if (error != nullptr) *error = "nesting is too deep";
    return false;
  }
  return true;
}

void FreeHostValue(HostValue* value) {
  if (value == nullptr) return;
  switch (value->type) {
    // Borrowed strings and blobs are not freed here.
    case MAU_HOST_VALUE_STRING_OWNED:
      std::free(const_cast<char*>(value->payload.string.text));
      break;
    case MAU_HOST_VALUE_BLOB_OWNED:
      std::free(const_cast<uint8_t*>(value->payload.blob.bytes));
      break;
    case MAU_HOST_VALUE_COLLECTION: {
      HostValue* items = value->payload.collection.items;
      for (uint32_t i = 0; items != nullptr && i < value->payload.collection.count; ++i) {
        FreeHostValue(&items[i]);
      }
      std::free(items);
      break;
    }
    case MAU_HOST_VALUE_STRUCTURE: {
      HostStructureEntry* entries = value->payload.structure.entries;
      for (uint32_t i = 0; entries != nullptr && i < value->payload.structure.count; ++i) {
        // Names are freed only when nameOwned is set.
        if (entries[i].nameOwned != 0) std::free(const_cast<char*>(entries[i].name));
        FreeHostValue(&entries[i].value);
      }
      std::free(entries);
      break;
    }
    default:
      break;
  }
  // Zeroing makes a second call on the same value do nothing.
  std::memset(value, 0, sizeof *value);
}

HostValue MakeHostString(std::string_view text) {
  HostValue v;
  std::memset(&v, 0, sizeof v);
  v.type = MAU_HOST_VALUE_STRING_OWNED;
  v.payload.string.text = CopyText(text.data(), text.size());
  // The length is stored alongside the text, so Write keeps any NUL bytes inside it.
  v.payload.string.length = static_cast<uint32_t>(text.size());
  return v;
}

HostValue MakeHostStructure(std::initializer_list<std::pair<const char*, HostValue>> members) {
  HostValue v;
  std::memset(&v, 0, sizeof v);
  auto* entries =
      static_cast<HostStructureEntry*>(Allocate(sizeof(HostStructureEntry) * members.size()));
  size_t i = 0;
  for (const auto& [name, value] : members) {
    entries[i].name = CopyText(name, std::strlen(name));
    entries[i].nameOwned = 1;
    // Values are copied shallowly: the structure takes over their allocations, so the caller must
    // not free them separately.
    entries[i].value = value;
    ++i;
  }
  v.type = MAU_HOST_VALUE_STRUCTURE;
  v.payload.structure.entries = entries;
  v.payload.structure.count = static_cast<uint32_t>(members.size());
  return v;
}

}  // namespace mau::host
