/*
 * Collects the plug-in's exposed functions and publishes them to the host. Prepare checks a name,
 * its options and the native arity and builds a FunctionRegistration; Add takes ownership of it,
 * and FillExports turns every registration into a PluginFunctionEntry. Each entry's strings and
 * arrays point into the registrations and into ExportedFunction records kept beside the entries,
 * so these must outlive the host's use of the table. Every entry's handler is HandleFunctionCall,
 * and its userData leads back to the plug-in and the registration.
 */
#include "routing/function_table.h"

#include <cstdint>
#include <unordered_set>

#include "routing/binding_help.h"
#include "routing/dispatch.h"
#include "platform/format.h"

namespace mau {

// What one export entry points at, kept alive beside the entry.
struct FunctionTable::ExportedFunction {
  ExposedFunctionUserData userData;
  // Owned text behind each parameter entry's typeName pointer, one per parameter in parameter
  // order.
  std::vector<std::string> typeNames;
  std::vector<PluginParameterEntry> parameters;
  std::string resultTypeName;
  std::vector<const char*> tags;
};

namespace {

// The help format a call gave: an enumerator's name or value, read as the enum is, or any
// other whole number within int32, which names no format and leaves the help's members
// empty. Anything else fails result with the enum's own message.
bool ReadHelpFormat(BindingResult& result, const BindingValue& given,
                    const BindingTypeRegistry& registry, BindingHelpFormat& format) {
  // The enum is tried first in a result of its own, so that its message is the one reported if the
  // number reading fails as well.
  BindingResult asEnum;
  AssignFromValue(asEnum, format, given, "format", registry);
  if (asEnum.ok()) return true;
  const BindingValueKind kind = given.kind();
  if (kind == BindingValueKind::Signed || kind == BindingValueKind::Unsigned ||
      kind == BindingValueKind::String) {
    BindingResult asNumber;
    int64_t number = 0;
    // A number such as 7 that names no enumerator still passes and is cast as it stands; a string
    // such as "abc" fails both readings and gets the enum's message.
    if (ConvertToSigned(asNumber, given, "format", "int32", INT32_MIN, INT32_MAX, number)) {
      format = static_cast<BindingHelpFormat>(number);
      return true;
    }
  }
  result.Fail(asEnum.ErrorText());
  return false;
}

}  // namespace

FunctionTable::FunctionTable(BindingTypeRegistry& registry, void* plugin)
    : registry_(registry), plugin_(plugin) {
  // Built-in types are registered before any function, so descriptors made later can refer to
  // them.
  RegisterBuiltinTypes(registry_);
}

FunctionTable::~FunctionTable() = default;

std::unique_ptr<FunctionRegistration> FunctionTable::Prepare(std::string_view name,
                                                             const FunctionOptions& options,
                                                             size_t arity) {
  if (name.empty()) {
    errors_.push_back("A function needs a name");
    return nullptr;
  }
  // Names must be unique across the table; Find compares names exactly.
  if (Find(name) != nullptr) {
    errors_.push_back(FormatText("Function '%1' is already exposed", name));
    return nullptr;
  }
  // An empty template means the name is the literal URL; either way the template is validated,
  // while the stored urlTemplate keeps the empty option.
  const std::string_view urlTemplate = options.urlTemplate.empty() ? name : options.urlTemplate;
  if (std::string problem = ValidateTemplate(urlTemplate); !problem.empty()) {
    errors_.push_back(FormatText("Function '%1' is refused: %2", name, problem));
    return nullptr;
  }
  // arity is the native function's parameter count, so the description and the native signature
  // must agree one to one.
  if (options.parameters.size() != arity) {
    errors_.push_back(
        FormatText("Function '%1' describes %2 parameters, but its native function takes %3", name,
                   options.parameters.size(), arity));
    return nullptr;
  }
  // The set holds views into options, which stay valid only for this check; an empty name and a
  // repeat are both refused.
  std::unordered_set<std::string_view> names;
  for (const ParameterOptions& parameter : options.parameters) {
    if (parameter.name.empty() || !names.insert(parameter.name).second) {
      errors_.push_back(FormatText("Function '%1' has an empty or repeated parameter name '%2'",
                                   name, parameter.name));
      return nullptr;
    }
  }

  auto registration = std::make_unique<FunctionRegistration>();
  BindingFunctionDescriptor& function = registration->function;
  function.name = name;
  function.nameSpace = options.nameSpace;
  function.description = options.description;
  function.help = options.help;
  function.tags = options.tags;
  function.threadSafe = options.threadSafe;
  function.registry = &registry_;
  for (const ParameterOptions& parameter : options.parameters) {
    BindingParameterDescriptor descriptor;
    descriptor.name = parameter.name;
    descriptor.description = parameter.description;
    descriptor.optional = parameter.optional;
    function.parameters.push_back(std::move(descriptor));
    registration->locations.push_back(parameter.location);
  }
  registration->urlTemplate = options.urlTemplate;
  registration->method = options.method;
  registration->customMethod = options.customMethod;
  // Only a template with a '{' placeholder is compiled; otherwise compiledTemplate stays null and
  // the URL is matched literally.
  if (urlTemplate.find('{') != std::string_view::npos) {
    registration->compiledTemplate =
        std::make_shared<const CompiledTemplate>(CompileTemplate(urlTemplate));
  }
  return registration;
}

const FunctionRegistration* FunctionTable::Add(std::unique_ptr<FunctionRegistration> registration) {
  registrations_.push_back(std::move(registration));
  // The returned pointer stays valid when the vector grows, because only the unique_ptr moves.
  return registrations_.back().get();
}

const FunctionRegistration* FunctionTable::ExposeHelp(std::string_view name) {
  // The format comes as the call gave it, so that a left-out format (Full) is told from a
  // given one; it is described, and bound from a call, as the enum.
  auto help = [this](CallResult& result, const BindingValue& given) -> BindingValue {
    // A left-out format, an empty value, keeps Full.
    BindingHelpFormat format = BindingHelpFormat::Full;
    if (!given.is_empty() && !ReadHelpFormat(result.value, given, registry_, format)) {
      return BindingValue();
    }
    BindingResult built;
    // Functions() is read at call time, so the help also lists functions added after it.
    BuildHelp(built, Functions(), registry_.Types(), registry_.Events(), format, registry_);
    if (!built.ok()) {
      result.Fail(built.ErrorText());
      return BindingValue();
    }
    return std::move(built.value());
  };
  const FunctionRegistration* registration = ExposeCallable<BindingValue, true>(
      name, help,
      {.description = "Describes the exposed functions, types and events.",
       .tags = {"$builtin", "help"},
       .parameters = {{.name = "format",
                       .description = "Full (the default) or Epytext",
                       .optional = true}},
       .threadSafe = true},
      native_invoker_internal::TypeList<BindingValue>());
  if (registration != nullptr) {
    // Retypes the first parameter of the last registration as BindingHelpFormat, so the help
    // describes and binds format as the enum while the lambda still receives the raw value.
    registrations_.back()->function.parameters[0].type = TypeRefOf<BindingHelpFormat>(registry_);
  }
  return registration;
}

const FunctionRegistration* FunctionTable::Find(std::string_view name) const {
  for (const auto& registration : registrations_) {
    if (registration->function.name == name) return registration.get();
  }
  return nullptr;
}

std::vector<const BindingFunctionDescriptor*> FunctionTable::Functions() const {
  std::vector<const BindingFunctionDescriptor*> out;
  out.reserve(registrations_.size());
  for (const auto& registration : registrations_) out.push_back(&registration->function);
  return out;
}

void FunctionTable::FillExports(PluginExports& exports) {
  BuildEntries();
  // The host gets null rather than a pointer into an empty vector.
  exports.functions = entries_.empty() ? nullptr : entries_.data();
  exports.functionCount = static_cast<uint32_t>(entries_.size());
}

std::span<const PluginFunctionEntry> FunctionTable::BuildEntries() {
  // Rebuilding frees the previous ExportedFunction records, so pointers handed out by an earlier
  // FillExports no longer hold.
  exported_.clear();
  entries_.clear();
  entries_.reserve(registrations_.size());
  for (const auto& registration : registrations_) {
    const BindingFunctionDescriptor& function = registration->function;
    auto exported = std::make_unique<ExportedFunction>();
    exported->userData = {plugin_, registration.get()};
    // Every type name is stored before any c_str is taken; adding strings later could reallocate
    // typeNames and move the characters of short strings.
    for (const BindingParameterDescriptor& parameter : function.parameters) {
      exported->typeNames.push_back(FullTypeIdentifier(parameter.type).type);
    }
    for (size_t i = 0; i < function.parameters.size(); ++i) {
      const BindingParameterDescriptor& parameter = function.parameters[i];
      PluginParameterEntry entry{};
      entry.name = parameter.name.c_str();
      entry.description = parameter.description.c_str();
      entry.typeName = exported->typeNames[i].c_str();
      // The enum's numbers reach the host as they are: Query 1, Path 2, Header 4, Body 5.
      entry.location = static_cast<uint32_t>(registration->locations[i]);
      entry.optional = parameter.optional ? 1 : 0;
      exported->parameters.push_back(entry);
    }
    exported->resultTypeName = FullTypeIdentifier(function.resultType).type;
    for (const std::string& tag : function.tags) exported->tags.push_back(tag.c_str());

    PluginFunctionEntry entry{};
    entry.size = sizeof(PluginFunctionEntry);
    // Bit 1 marks thread-safe, bit 2 asynchronous; a function that is both gets 3.
    entry.flags = (function.threadSafe ? 1u : 0u) | (function.async ? 2u : 0u);
    // The address stays valid after the move into exported_, because the record itself lives on
    // the heap.
    entry.userData = &exported->userData;
    entry.name = function.name.c_str();
    entry.nameSpace = function.nameSpace.c_str();
    entry.description = function.description.c_str();
    entry.help = function.help.c_str();
    entry.urlTemplate = registration->urlTemplate.c_str();
    entry.method = static_cast<uint32_t>(registration->method);
    entry.customMethod = registration->customMethod.c_str();
    entry.parameters = exported->parameters.empty() ? nullptr : exported->parameters.data();
    entry.parameterCount = static_cast<uint32_t>(exported->parameters.size());
    entry.resultTypeName = exported->resultTypeName.c_str();
    entry.tags = exported->tags.empty() ? nullptr : exported->tags.data();
    entry.tagCount = static_cast<uint32_t>(exported->tags.size());
    entry.handler = &HandleFunctionCall;
    entries_.push_back(entry);
    exported_.push_back(std::move(exported));
  }
  return entries_;
}

}  // namespace mau
