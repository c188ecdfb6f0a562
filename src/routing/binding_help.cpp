/*
 * Turns the binding registry's function, type and event descriptors into help that callers can
 * query, and registers the builtin types that this help and asynchronous calls depend on.
 * BuildHelp sorts each descriptor list by name and then renders it in one of two formats. In the
 * Full format, FunctionRecord, TypeRecord and EventRecord copy each descriptor into a Binding*Help
 * record, and StructToValue converts that record through its registered descriptor. In the Epytext
 * format, FunctionEpytext, TypeEpytext and EventEpytext write one CRLF-separated text per item.
 * The Full format therefore only works after RegisterBuiltinTypes has added the help records to
 * the same registry.
 */
#include "routing/binding_help.h"

#include <algorithm>
#include <string_view>

#include "binding/records/field_converters.h"
#include "binding/records/record_builder.h"

namespace mau {
namespace {

// Every epytext line ends in CRLF. A description or help text is followed by a blank line, which
// separates it from the field lines below it.
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kParagraphEnd = "\r\n\r\n";

// Epytext markup: a leading '-' and every brace are written as escapes.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A '-' is escaped only as the first character, where epytext would read it as a list bullet.
    // A '-' later in the text is copied unchanged. For example, "-a{b}-" becomes
    // "E{-}aE{lb}bE{rb}-".
    if (i == 0 && c == '-') {
      out += "E{-}";
    } else if (c == '{') {
      out += "E{lb}";
    } else if (c == '}') {
      out += "E{rb}";
    } else {
      out += c;
    }
  }
  return out;
}

// Writes one line, "@tags: a,b\r\n", with the tags in the given order and no spaces. An empty tag
// list writes nothing, not even an empty line.
void AppendTags(std::string& out, const std::vector<std::string>& tags) {
  if (tags.empty()) return;
  out += "@tags: ";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ',';
    out += tags[i];
  }
  out += kLineEnd;
}

// Converts the type identifier derived for type into the help record of the same shape. Both
// strings are moved, so nothing is copied twice.
BindingFullTypeIdentifier FullIdentifier(const BindingTypeRef& type) {
  BindingTypeIdentifier identifier = FullTypeIdentifier(type);
  return {std::move(identifier.type), std::move(identifier.elementType)};
}

// An event payload is named as an enum only when its descriptor says so. A null payload becomes a
// Struct reference with no descriptor, so every event still gets a type identifier.
BindingTypeRef PayloadRef(const BindingTypeDescriptor* payload) {
  BindingTypeRef ref;
  ref.id = payload != nullptr && payload->isEnum ? BindingTypeId::Enum : BindingTypeId::Struct;
  ref.descriptor = payload;
  return ref;
}

// The Full record's async field holds the name of the result type's descriptor. It stays empty for
// a synchronous function, and also for an async one whose result type has no descriptor.
std::string AsyncName(const BindingFunctionDescriptor& function) {
  if (!function.async || function.resultType.descriptor == nullptr) return std::string();
  return function.resultType.descriptor->name;
}

// Copies the descriptor's fields one to one. Each parameter becomes an argument record in
// declaration order, with its type flattened by FullIdentifier.
BindingFullFunctionHelp FunctionRecord(const BindingFunctionDescriptor& function) {
  BindingFullFunctionHelp record;
  record.name = function.name;
  record.nameSpace = function.nameSpace;
  record.description = function.description;
  record.help = function.help;
  record.tags = function.tags;
  record.threadSafe = function.threadSafe;
  record.async = AsyncName(function);
  record.returns = FullIdentifier(function.resultType);
  for (const BindingParameterDescriptor& parameter : function.parameters) {
    record.arguments.push_back({parameter.name, parameter.description,
                                FullIdentifier(parameter.type), parameter.optional});
  }
  return record;
}

BindingFullTypeHelp TypeRecord(const BindingTypeDescriptor& type) {
  BindingFullTypeHelp record;
  record.name = type.name;
  record.nameSpace = type.nameSpace;
  record.size = type.nativeSize;
  record.description = type.description;
  record.tags = type.tags;
  // An enum fills only values and a struct fills only fields, so one of the two lists is always
  // empty. Values follow the iteration order of the enumerator container, not their numeric order,
  // unlike TypeEpytext.
  if (type.isEnum) {
    for (const auto& [name, enumerator] : type.enumerators) {
      record.values.push_back({enumerator.name, enumerator.description, enumerator.value});
    }
  } else {
    for (const BindingFieldDescriptor& field : type.fields) {
      record.fields.push_back({field.name, field.description, field.offset,
                               FullIdentifier(field.type), field.optional});
    }
  }
  return record;
}

// Records the event's payload type through PayloadRef, so an event without a payload still carries
// a Struct identifier.
BindingFullEventHelp EventRecord(const BindingEventDescriptor& event) {
  return {event.name, event.nameSpace, FullIdentifier(PayloadRef(event.payload)), event.description,
          event.tags};
}

// Appends the record converted by its registered descriptor; an empty element when the
// record type is not registered.
template <typename Record>
void AppendRecord(BindingResult& result, BindingValue& list, const Record& record,
                  const BindingTypeRegistry& registry) {
  // The element is appended before the lookup, so the list keeps one entry per item even when the
  // record type is not registered and StructToValue is skipped.
  BindingValue& element = list.AppendElement();
  const BindingTypeDescriptor* descriptor = registry.Find<Record>();
  if (descriptor != nullptr) StructToValue(result, element, &record, descriptor, registry);
}

// A stable sort, so items with equal names keep the order the caller gave them in. Names are
// compared as std::string, byte by byte.
template <typename T>
void SortByName(std::vector<const T*>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const T* a, const T* b) { return a->name < b->name; });
}

}  // namespace

// Every builtin carries the "$builtin" tag. Help types also carry "help", and asynchronous types
// also carry "async", so a client can filter on these tags. BuildHelp's Full format needs the help
// records registered here to convert its output.
void RegisterBuiltinTypes(BindingTypeRegistry& registry) {
  const std::string help[] = {"$builtin", "help"};
  const std::string builtin[] = {"$builtin"};
  const std::string async[] = {"$builtin", "async"};

  // The numbers given to BindingHelpFormat here are the ones a caller sends to pick a format: 1
  // for Full, 2 for Epytext.
  registry.Enum<BindingHelpFormat>("BindingHelpFormat")
      .Description("Help format for binding functions and types.")
      .Tags(help)
      .Value("Full", BindingHelpFormat::Full, "Native help format")
      .Value("Epytext", BindingHelpFormat::Epytext, "Python epytext format");

  registry.Record<BindingFullTypeIdentifier>("BindingFullTypeIdentifier")
      .Description("Describes the type of a value.")
      .Tags(help)
      .Field("type", &BindingFullTypeIdentifier::type)
      .Field("elementType", &BindingFullTypeIdentifier::elementType);
  registry.Record<BindingFullArgumentHelp>("BindingFullArgumentHelp")
      .Description("Describes a function parameter.")
      .Tags(help)
      .Field("name", &BindingFullArgumentHelp::name)
      .Field("description", &BindingFullArgumentHelp::description)
      .Field("type", &BindingFullArgumentHelp::type)
      .Field("optional", &BindingFullArgumentHelp::optional);
  registry.Record<BindingFullFunctionHelp>("BindingFullFunctionHelp")
      .Description("Describes a function.")
      .Tags(help)
      .Field("name", &BindingFullFunctionHelp::name)
      .Field("nameSpace", &BindingFullFunctionHelp::nameSpace)
      .Field("arguments", &BindingFullFunctionHelp::arguments)
      .Field("returns", &BindingFullFunctionHelp::returns)
      .Field("description", &BindingFullFunctionHelp::description)
      .Field("help", &BindingFullFunctionHelp::help)
      .Field("threadSafe", &BindingFullFunctionHelp::threadSafe)
      .Field("async", &BindingFullFunctionHelp::async)
      .Field("tags", &BindingFullFunctionHelp::tags);
  registry.Record<BindingFullEnumValueHelp>("BindingFullEnumValueHelp")
      .Description("Describes an enumerator.")
      .Tags(help)
      .Field("name", &BindingFullEnumValueHelp::name)
      .Field("description", &BindingFullEnumValueHelp::description)
      .Field("value", &BindingFullEnumValueHelp::value);
  registry.Record<BindingFullFieldHelp>("BindingFullFieldHelp")
      .Description("Describes a member of a struct.")
      .Tags(help)
      .Field("name", &BindingFullFieldHelp::name)
      .Field("description", &BindingFullFieldHelp::description)
      .Field("offset", &BindingFullFieldHelp::offset)
      .Field("type", &BindingFullFieldHelp::type)
      .Field("optional", &BindingFullFieldHelp::optional);
  registry.Record<BindingFullTypeHelp>("BindingFullTypeHelp")
      .Description("Describes a struct or enum type.")
      .Tags(help)
      .Field("name", &BindingFullTypeHelp::name)
      .Field("nameSpace", &BindingFullTypeHelp::nameSpace)
      .Field("size", &BindingFullTypeHelp::size)
      .Field("description", &BindingFullTypeHelp::description)
      .Field("tags", &BindingFullTypeHelp::tags)
      .Field("fields", &BindingFullTypeHelp::fields)
      .Field("values", &BindingFullTypeHelp::values);
  registry.Record<BindingFullEventHelp>("BindingFullEventHelp")
      .Description("Describes an event.")
      .Tags(help)
      .Field("name", &BindingFullEventHelp::name)
      .Field("nameSpace", &BindingFullEventHelp::nameSpace)
      .Field("type", &BindingFullEventHelp::type)
      .Field("description", &BindingFullEventHelp::description)
      .Field("tags", &BindingFullEventHelp::tags);
  registry.Record<BindingFullApiHelp>("BindingFullApiHelp")
      .Description("Describes the exposed native API.")
      .Tags(help)
      .Field("functions", &BindingFullApiHelp::functions)
      .Field("types", &BindingFullApiHelp::types)
      .Field("events", &BindingFullApiHelp::events);

  registry.Enum<BindingAsyncState>("BindingAsyncState")
      .Description("Possible states of an asynchronous operation.")
      .Tags(async)
      .Value("None", BindingAsyncState::None, "Invalid state")
      .Value("Running", BindingAsyncState::Running, "The operation is in flight")
      .Value("Cancelling", BindingAsyncState::Cancelling,
             "A request to cancel the operation has been made")
      .Value("Cancelled", BindingAsyncState::Cancelled, "The operation was cancelled")
      .Value("Succeeded", BindingAsyncState::Succeeded, "The operation completed successfully")
      .Value("Failed", BindingAsyncState::Failed, "The operation encountered an error");

  registry.Record<BindingGenericEvent>("BindingGenericEvent")
      .Description("Represents generic data for an event.")
      .Tags(builtin)
      .Field("data", &BindingGenericEvent::data, "Event data");
  registry.Record<BindingCallbackEvent>("BindingCallbackEvent")
      .Description("Represents the parameters of a call to a provided callback.")
      .Tags(builtin)
      .Field("id", &BindingCallbackEvent::id, "ID of the callback being invoked")
      .Field("parameters", &BindingCallbackEvent::parameters, "Callback parameters");
  registry.Record<BindingGenericAsyncEvent>("BindingGenericAsyncEvent")
      .Description("Represents generic data for an asynchronous event.")
      .Tags(async)
      .Field("asyncToken", &BindingGenericAsyncEvent::asyncToken, "Asynchronous operation token")
      .Field("data", &BindingGenericAsyncEvent::data, "Event data");
  registry.Record<BindingAsyncFailureEvent>("BindingAsyncFailureEvent")
      .Description("Represents a failed asynchronous operation.")
      .Tags(async)
      .Field("asyncToken", &BindingAsyncFailureEvent::asyncToken, "Asynchronous operation token")
      .Field("error", &BindingAsyncFailureEvent::error, "Error message");
  registry.Record<BindingAsyncCancelEvent>("BindingAsyncCancelEvent")
      .Description("Represents a cancelled asynchronous operation.")
      .Tags(async)
      .Field("asyncToken", &BindingAsyncCancelEvent::asyncToken, "Asynchronous operation token");

  // OnCallback's payload record, BindingCallbackEvent, is registered just above. The event is
  // tagged through AddTag instead of a tag list.
  registry.Event<BindingCallbackEvent>("OnCallback")
      .SetDescription("Fired when a callback is invoked.")
      .AddTag("$builtin");
}

// Writes the function's text in this order: description paragraph, help paragraph, parameter
// lines, return type, tags, thread safety, async result. Only the description, help and parameter
// descriptions pass through Escape. Names and type names are copied as they are.
std::string FunctionEpytext(const BindingFunctionDescriptor& function) {
  std::string out;
  if (!function.description.empty()) (out += Escape(function.description)) += kParagraphEnd;
  if (!function.help.empty()) (out += Escape(function.help)) += kParagraphEnd;
  for (const BindingParameterDescriptor& parameter : function.parameters) {
    // A parameter without a description gets no @param line but still gets its @type line. For
    // example, an optional parameter "x" described as "count" writes "@param x: (optional) count"
    // and then "@type x: ..." with its type name.
    if (!parameter.description.empty()) {
      out += "@param " + parameter.name + ": ";
      if (parameter.optional) out += "(optional) ";
      (out += Escape(parameter.description)) += kLineEnd;
    }
    (out += "@type " + parameter.name + ": " + EpytextTypeName(parameter.type)) += kLineEnd;
  }
  // A function whose result type is None writes no @rtype line.
  if (function.resultType.id != BindingTypeId::None) {
    (out += "@rtype: " + EpytextTypeName(function.resultType)) += kLineEnd;
  }
  AppendTags(out, function.tags);
  if (function.threadSafe) (out += "@threadsafe: true") += kLineEnd;
  // For an async function, the @async line repeats the result type's epytext name, which @rtype
  // has already given.
  if (function.async) (out += "@async: " + EpytextTypeName(function.resultType)) += kLineEnd;
  return out;
}

// Enums list enumerators as @cvar lines and end with @size. Structs list each field as an @ivar
// line and a @type line and have no size line. Enum and field descriptions are copied without
// Escape.
std::string TypeEpytext(const BindingTypeDescriptor& type) {
  std::string out;
  if (!type.description.empty()) (out += Escape(type.description)) += kParagraphEnd;
  if (type.isEnum) {
    std::vector<const BindingEnumerator*> byValue;
    for (const auto& [name, enumerator] : type.enumerators) byValue.push_back(&enumerator);
    // Enumerators are listed by numeric value. The stable sort keeps the container's order for
    // equal values. For example, None = 0 and Failed = 5 give "@cvar None: (0) Invalid state"
    // first.
    std::stable_sort(byValue.begin(), byValue.end(),
                     [](const auto* a, const auto* b) { return a->value < b->value; });
    for (const BindingEnumerator* enumerator : byValue) {
      out += "@cvar " + enumerator->name + ": (" + std::to_string(enumerator->value) + ")";
      if (!enumerator->description.empty()) out += " " + enumerator->description;
      out += kLineEnd;
    }
    AppendTags(out, type.tags);
    (out += "@size: " + std::to_string(type.nativeSize)) += kLineEnd;
    return out;
  }
  // A field gets both lines even when its description is empty, and then reads "@ivar name: " with
  // nothing after the colon.
  for (const BindingFieldDescriptor& field : type.fields) {
    (out += "@ivar " + field.name + ": " + field.description) += kLineEnd;
    (out += "@type " + field.name + ": " + EpytextTypeName(field.type)) += kLineEnd;
  }
  AppendTags(out, type.tags);
  return out;
}

// Unlike functions and types, the description paragraph is written even when it is empty. An event
// without a description or tags therefore yields "\r\n\r\n".
std::string EventEpytext(const BindingEventDescriptor& event) {
  std::string out = Escape(event.description);
  out += kParagraphEnd;
  AppendTags(out, event.tags);
  return out;
}

void BuildHelp(BindingResult& result, std::vector<const BindingFunctionDescriptor*> functions,
               std::vector<const BindingTypeDescriptor*> types,
               std::vector<const BindingEventDescriptor*> events, BindingHelpFormat format,
               const BindingTypeRegistry& registry) {
  // A result that has already failed is left untouched, keeping the first error.
  if (!result.ok()) return;
  // The three lists are taken by value, so sorting them does not reorder the caller's vectors.
  SortByName(functions);
  SortByName(types);
  SortByName(events);
  BindingValue& root = result.value();
  // The three members are created right after the reset, so each exists, empty, even when its list
  // has no items or the format is unknown.
  root.Reset();
  root.MemberForWriting("functions");
  root.MemberForWriting("types");
  root.MemberForWriting("events");
  // Each record is built as a temporary and converted straight into the list, so at most one
  // record exists at a time.
  if (format == BindingHelpFormat::Full) {
    for (const BindingFunctionDescriptor* function : functions) {
      AppendRecord(result, root.MemberForWriting("functions"), FunctionRecord(*function), registry);
      // A conversion failure stops the build at once. The lists keep the elements appended so far,
      // and the remaining lists are not filled.
      if (!result.ok()) return;
    }
    for (const BindingTypeDescriptor* type : types) {
      AppendRecord(result, root.MemberForWriting("types"), TypeRecord(*type), registry);
      if (!result.ok()) return;
    }
    for (const BindingEventDescriptor* event : events) {
      AppendRecord(result, root.MemberForWriting("events"), EventRecord(*event), registry);
      if (!result.ok()) return;
    }
  } else if (format == BindingHelpFormat::Epytext) {
    // The Epytext format cannot fail: each item becomes a string member named after the item.
    for (const BindingFunctionDescriptor* function : functions) {
      root.MemberForWriting("functions").MemberForWriting(function->name) =
          FunctionEpytext(*function);
    }
    for (const BindingTypeDescriptor* type : types) {
      root.MemberForWriting("types").MemberForWriting(type->name) = TypeEpytext(*type);
    }
    for (const BindingEventDescriptor* event : events) {
      root.MemberForWriting("events").MemberForWriting(event->name) = EventEpytext(*event);
    }
  }
}

}  // namespace mau
