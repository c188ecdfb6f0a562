/*
 * Dispatches one host call to a registered native function and writes its outcome back into the
 * host's response record. DispatchCall picks a route, and RunCall prepares the argument slots and
 * a CallRecord. BindArguments fills the slots in a fixed order: headers, path parameters, query
 * parameters, typed host arguments, then the body. Named values go through BindNamedValue,
 * BindMemberPath and DecodeParameterValue, which share ArgumentBindingState so that the number of
 * elements added is capped across the whole call. After Invoke and Complete, WriteResponse copies
 * the CallResult into host memory and hands any stream to the host together with ReadStream and
 * ReleaseStream.
 */
#include "routing/dispatch.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory_resource>
#include <string>

#include "binding/value/binding_result.h"
#include "binding/records/host_value.h"
#include "routing/identifier.h"
#include "binding/readers/json_reader.h"
#include "binding/readers/msgpack_reader.h"
#include "routing/host_call_records.h"
#include "routing/url_codec.h"
#include "binding/readers/yaml_reader.h"
#include "platform/alloc_hooks.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace mau {
namespace {

// Message templates for FormatText. Each %n is filled by the n-th argument, such as the argument
// name, the function name or the reader's error text.
constexpr char kInvalidFunction[] = "Invalid function";
constexpr char kUnknownArgument[] = "Unknown argument '%1' for '%2'.";
constexpr char kInvalidLocation[] = "Argument '%1' for '%2' was specified in an invalid location.";
constexpr char kExpectedValue[] = "Expected value for argument '%1'.";
constexpr char kIndexFormat[] = "Index %1 is in an incorrect format";
constexpr char kIndexRange[] = "Index %1 is out of range";
constexpr char kKeyTooDeep[] = "Key '%1' is nested deeper than %2 levels";
constexpr char kBadJson[] = "Couldn't deserialize JSON value for parameter '%1' of '%2': %3";
constexpr char kBadYaml[] = "Couldn't deserialize YAML value for parameter '%1' of '%2': %3";
constexpr char kBadMessagePack[] =
    "Couldn't deserialize MessagePack value for parameter '%1' of '%2': %3";
constexpr char kUnsupportedBody[] = "Unsupported body content type";
constexpr char kExtraMessagePack[] = "Extra MessgePack data found in body";

// ------------------------------------------------------------------ helpers

bool IsStructuredType(BindingTypeId id) {
  // Only these three kinds try to read a non-empty text as MessagePack, JSON or YAML. Every other
  // kind keeps the raw text.
  return id == BindingTypeId::Object || id == BindingTypeId::Vector || id == BindingTypeId::Struct;
}

// Compares ASCII letters without case, so "Application/JSON; charset=utf-8" matches the prefix
// "application/json". A text shorter than the prefix never matches.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The host may pass null for any text. Null is read as empty, so later code never handles null
// pointers.
std::string_view TextOrEmpty(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// A registration may list fewer locations than the function has parameters. Each parameter past
// the end accepts any source.
ParameterLocation LocationOf(std::span<const ParameterLocation> locations, size_t index) {
  return index < locations.size() ? locations[index] : ParameterLocation::Any;
}

bool MayTakeHeader(ParameterLocation location) {
  return location == ParameterLocation::Any || location == ParameterLocation::Header;
}

// Moves a reader's value into slot, or its failure into result under the message.
void TakeReaderResult(CallResult& result, BindingValue& slot, BindingResult& reader,
                      const char* message, std::string_view label,
                      const BindingFunctionDescriptor& function) {
  // A failed reader leaves slot unchanged. The error reads like "Couldn't deserialize JSON value
  // for parameter 'p' of 'f': <reader text>".
  if (!reader.ok()) {
    result.Fail(FormatText(message, label, function.name, reader.ErrorText()));
    return;
  }
  slot = std::move(reader.value());
}

// The index a dotted-key segment names, or a failure.
bool ParseIndex(CallResult& result, std::string_view segment, uint32_t& index) {
  // strtoull needs NUL-terminated text and the segment is a view, so it is copied first. errno is
  // cleared so that an ERANGE left over from an earlier call is not mistaken for this one.
  const std::string text(segment);
  errno = 0;
  char* end = nullptr;
  // Base 0 follows the C prefixes, so the segment "0x10" names index 16 and "010" names index 8.
  const unsigned long long n = std::strtoull(text.c_str(), &end, 0);
  // The whole segment must be consumed. "12a" stops at 'a' and fails as a format error rather than
  // binding index 12.
  if (end != text.c_str() + text.size()) {
    result.Fail(FormatText(kIndexFormat, segment));
    return false;
  }
  // An index above kMaxArgumentIndex fails even when it fits in 64 bits. This bounds how far
  // ElementForWriting can grow a collection from a single key.
  if (errno == ERANGE || n > kMaxArgumentIndex) {
    result.Fail(FormatText(kIndexRange, segment));
    return false;
  }
  index = static_cast<uint32_t>(n);
  return true;
}

void DecodeBody(CallResult& result, BindingValue& slot, const HostCallRequest& request) {
  const std::string_view contentType = TextOrEmpty(request.contentType);
  const auto* bytes = static_cast<const uint8_t*>(request.body);
  const size_t size = request.bodyLength;
  // A MessagePack body must be one value that uses every byte. A value followed by more bytes
  // fails instead of silently dropping the rest.
  if (StartsWithNoCase(contentType, "application/x-msgpack")) {
    BindingResult reader;
    size_t consumed = 0;
    ReadMsgpack(reader, consumed, bytes, size);
    if (!reader.ok()) {
      result.Fail(reader.ErrorText());
    } else if (consumed < size) {
      result.Fail(kExtraMessagePack);
    } else {
      slot = std::move(reader.value());
    }
    return;
  }
  // The content type is matched only by prefix, so parameters after ';' are ignored. Any type
  // other than MessagePack, JSON or YAML fails the call.
  const bool json = StartsWithNoCase(contentType, "application/json") ||
                    StartsWithNoCase(contentType, "application/vnd.api+json");
  const bool yaml = !json && StartsWithNoCase(contentType, "application/x-yaml");
  if (!json && !yaml) {
    result.Fail(kUnsupportedBody);
    return;
  }
  // The body is read as a text up to its first NUL, never past its length.
  BindingResult reader;
  if (yaml) {
    const auto* chars = reinterpret_cast<const char*>(bytes);
    const void* nul = size != 0 ? std::memchr(chars, '\0', size) : nullptr;
    ReadYaml(reader, std::string_view(
                         chars, nul != nullptr ? static_cast<const char*>(nul) - chars : size));
  } else {
    // JSON is parsed in place, in a copy that ends in a NUL: on the stack for the common
    // short body.
    constexpr size_t kStackBody = 4096;
    char stackCopy[kStackBody];
    std::string heapCopy;
    char* text = stackCopy;
    // The strict '<' keeps room for the terminating NUL. A 4095-byte body fits on the stack with
    // its NUL at index 4095, and a 4096-byte body takes the heap copy.
    if (size < kStackBody) {
      if (size != 0) std::memcpy(stackCopy, bytes, size);
      stackCopy[size] = '\0';
    } else {
      // The std::string copy also ends in a NUL after size bytes, so the parser sees the same
      // termination as with the stack copy.
      heapCopy.assign(reinterpret_cast<const char*>(bytes), size);
      text = heapCopy.data();
    }
    ParseJsonInPlace(reader, text);
  }
  if (!reader.ok()) {
    result.Fail(reader.ErrorText());
    return;
  }
  slot = std::move(reader.value());
}

// ------------------------------------------------------------------ response streams

uint8_t MAU_ABI ReadStream(void* stream, void* buffer, uint32_t* length, uint8_t* more) {
  // ReadStream is called through the host's callback. A null stream or an exception from Read
  // reports a failed read (0) instead of letting the exception cross the host boundary.
  if (stream == nullptr) return 0;
  try {
    return static_cast<ResponseStream*>(stream)->Read(buffer, length, more) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

void MAU_ABI ReleaseStream(void* stream) {
  delete static_cast<ResponseStream*>(stream);  // NULL-safe
}

// Answers with an error text and a status, dropping what the response held when the
// dispatcher had filled it. Never throws: without memory for the text only the status
// remains.
void FailResponse(HostCallResponse& response, std::string_view message, uint32_t status) noexcept {
  // Only a response whose release hook is ReleaseHostCallResponse was filled here, so only then
  // are its texts and buffers freed before the reset.
  if (response.release == &ReleaseHostCallResponse) ReleaseHostCallResponse(&response);
  ResetHostCallResponse(response);
  response.status = status;
  response.statusText = SharedEmptyHostText();
  try {
    // hasError is set only after the copy succeeds. If the copy throws, the response keeps the
    // status and an empty error.
    response.errorText = DuplicateHostText(message);
    response.hasError = 1;
  } catch (...) {
  }
}

// What routing found for one call, and the memory its texts live in.
struct CallContextViews {
  // The views point into the host's request and the route, so a CallContextViews must not outlive
  // the call that built it.
  RequestMethod method = RequestMethod::None;
  std::string_view customMethod;  // method Custom only
  std::string_view url;           // as the host gave it, query included
  const RouteChoice& route;
  std::pmr::memory_resource& memory;
};

// A call's arguments: in place for a function of a few parameters whose record does not
// carry them, in the record otherwise.
class ArgumentSlots {
 public:
  static constexpr size_t kInPlace = 8;

  // Eight values or fewer live inside the object, so a plain call with few parameters needs no
  // vector. The slots go into the record when the deferred completion must read them, or when
  // there are more than eight.
  ArgumentSlots(CallRecord& record, size_t count, bool inRecord) {
    if (inRecord || count > kInPlace) {
      record.arguments.clear();
      record.arguments.resize(count);
      // The span points into record.arguments, so the record must not be resized while the slots
      // are in use.
      slots_ = record.arguments;
    } else {
      slots_ = std::span<BindingValue>(inPlace_, count);
    }
  }
  std::span<BindingValue> slots() const noexcept { return slots_; }

 private:
  BindingValue inPlace_[kInPlace];
  std::span<BindingValue> slots_;
};

void BindArguments(CallResult& result, const CallContextViews& context, CallRecord& record,
                   std::span<BindingValue> arguments, const HostCallRequest& request) {
  const FunctionRegistration& registration = *context.route.registration;
  const BindingFunctionDescriptor& function = *context.route.function;
  const std::span<const ParameterLocation> locations(registration.locations);
  const size_t count = function.parameters.size();

  // Header candidates: a parameter that may come from headers binds the header named as
  // its name in lower case. The map of all headers is built only when a parameter may
  // take one or the function's deferred result receives them in its call record.
  bool headersWanted =
      registration.invoker != nullptr && IsDeferredResultType(registration.invoker->ResultType());
  // Header parsing is skipped unless some parameter may come from a header or a deferred
  // completion needs the headers, since walking and copying them has a cost.
  for (size_t i = 0; i < count && !headersWanted; ++i) {
    headersWanted = MayTakeHeader(LocationOf(locations, i));
  }
  for (uint32_t i = 0; headersWanted && i < request.headerCount && request.headers != nullptr;
       ++i) {
    const HostHeader& header = request.headers[i];
    if (header.name == nullptr) continue;
    // Headers are keyed by the name exactly as the host sent it. A later header with the same name
    // replaces an earlier one.
    record.requestHeaders.insert_or_assign(header.name, TextOrEmpty(header.value));
  }
  std::vector<std::pair<std::string_view, std::string_view>> headerCandidates;
  for (size_t i = 0; i < count && headersWanted; ++i) {
    if (!MayTakeHeader(LocationOf(locations, i))) continue;
    // The lookup uses the parameter's name in lower case, so a parameter "X-Token" matches only a
    // header that the host delivered as "x-token".
    const auto found = record.requestHeaders.find(LowerCase(function.parameters[i].name));
    if (found != record.requestHeaders.end()) {
      headerCandidates.emplace_back(function.parameters[i].name, found->second);
    }
  }

  ParameterViews query(&context.memory);
  // Only the text after the first '?' is parsed as a query. The parsed views and their nodes come
  // from the call's memory resource.
  const size_t mark = context.url.find('?');
  if (mark != std::string_view::npos)
    ParseQueryString(context.url.substr(mark + 1), query, context.memory);

  const ParameterIndex parameterIndex(function.parameters);
  // A required Bool that no source sets stays false. A key given with no value sets it to true, so
  // "?verbose" gives true and its absence gives false.
  for (size_t i = 0; i < count; ++i) {
    const BindingParameterDescriptor& parameter = function.parameters[i];
    if (parameter.type.id == BindingTypeId::Bool && !parameter.optional && arguments[i].is_empty())
      arguments[i] = false;
  }

  ArgumentBindingState state;
  // Each source binds in turn and stops at the first failure. When two sources set the same whole
  // parameter, the later one replaces the earlier, so query beats path and path beats header.
  for (const auto& [name, value] : headerCandidates) {
    if (!result.ok()) break;
    BindNamedValue(result, arguments, parameterIndex, function, locations, name, value, {},
                   ParameterLocation::Header, state);
  }
  for (const auto& [name, value] : context.route.pathParameters) {
    if (!result.ok()) break;
    BindNamedValue(result, arguments, parameterIndex, function, locations, name, value, {},
                   ParameterLocation::Path, state);
  }
  for (const auto& [name, value] : query) {
    if (!result.ok()) break;
    BindNamedValue(result, arguments, parameterIndex, function, locations, name, value, {},
                   ParameterLocation::Query, state);
  }

  // Typed arguments: by exact name, or by position after the path parameters.
  for (uint32_t i = 0; i < request.argumentCount && request.arguments != nullptr; ++i) {
    // Typed arguments are not checked against the parameter's location, and they replace any value
    // bound from a header, path or query.
    if (!result.ok()) return;
    const HostTypedArgument& entry = request.arguments[i];
    size_t index = 0;
    if (entry.name != nullptr) {
      index = parameterIndex.Find(entry.name);
      if (index == ParameterIndex::kNotFound) {
        result.Fail(FormatText(kUnknownArgument, entry.name, function.name));
        return;
      }
    } else {
      // The position counts every typed argument, named ones included. With two path parameters,
      // the first typed argument, if unnamed, binds parameter 2.
      index = i + context.route.pathParameters.size();
      if (index >= count) {
        result.Fail(FormatText(kUnknownArgument, index, function.name));
        return;
      }
    }
    BindingValue converted;
    // The conversion writes its own failure into the result, so this only returns.
    if (!HostValueToBinding(entry.value, converted, function.parameters[index].name, result.value))
      return;
    arguments[index] = std::move(converted);
  }

  // The body goes to the first parameter that takes it; without one it is ignored.
  if (result.ok() && request.body != nullptr && request.bodyLength > 0) {
    // The body is decoded only into the first parameter located at Body, and it replaces whatever
    // that slot held. Any later Body parameter stays empty.
    for (size_t i = 0; i < count; ++i) {
      if (LocationOf(locations, i) == ParameterLocation::Body) {
        DecodeBody(result, arguments[i], request);
        break;
      }
    }
  }
}

void RunCall(HostCallResponse& response, const HostCallRequest& request,
             const CallContextViews& context) {
  const FunctionRegistration& registration = *context.route.registration;
  CallResult result;
  CallRecord record;
  FunctionInvoker* invoker = registration.invoker.get();
  // A deferred function's arguments are placed in the record, so they reach Complete through
  // CallRecord::arguments after Invoke has used them.
  const bool deferred = invoker != nullptr && IsDeferredResultType(invoker->ResultType());
  ArgumentSlots arguments(record, context.route.function->parameters.size(), deferred);
  BindArguments(result, context, record, arguments.slots(), request);

  uint32_t handle = 0;
  if (result.ok() && invoker != nullptr) {
    // Invoke returns a handle that Complete and Release refer to. The handle is 0 when there is
    // nothing to release.
    handle = invoker->Invoke(result, arguments.slots(), request.requestId);
    if (result.ok()) {
      // The record's call details are filled only for deferred functions. Others get a null
      // record, and the record here stays at its defaults.
      if (deferred) {
        record.requestId = request.requestId;
        record.startTime = ReadSystemTimeTicks();
        record.registry = context.route.function->registry;
        record.method = context.method;
        record.customMethod = context.customMethod;
        record.url = context.url;
        invoker->Complete(result, &record, handle, request.requestId);
      } else {
        invoker->Complete(result, nullptr, handle, request.requestId);
      }
    }
  }
  // The response is written before the handle is released, in case the result still refers to data
  // the handle owns.
  WriteResponse(response, result, context.route.function->registry);
  if (handle != 0) invoker->Release(handle);
}

}  // namespace

// Few parameters are scanned linearly. Above kScannedParameters a hash map is built. emplace keeps
// the first of duplicate names, just as the scan returns the first match, so both give the same
// answer.
ParameterIndex::ParameterIndex(std::span<const BindingParameterDescriptor> parameters)
    : parameters_(parameters) {
  if (parameters.size() <= kScannedParameters) return;
  map_.reserve(parameters.size());
  for (size_t i = 0; i < parameters.size(); ++i) map_.emplace(parameters[i].name, i);
}

// Returns kNotFound for an unknown name. Callers compare the result against the argument count, so
// kNotFound must be no smaller than any count.
size_t ParameterIndex::Find(std::string_view name) const noexcept {
  if (parameters_.size() <= kScannedParameters) {
    for (size_t i = 0; i < parameters_.size(); ++i) {
      if (parameters_[i].name == name) return i;
    }
    return kNotFound;
  }
  const auto found = map_.find(name);
  return found != map_.end() ? found->second : kNotFound;
}

// This is the host's entry point for a single exposed function. It builds a one-route table from
// the registration and lets DispatchCall do the rest. A null response has nowhere to report to and
// is ignored.
void MAU_ABI HandleFunctionCall(HostCallResponse* response, const HostCallRequest* request) {
  if (response == nullptr) return;
  try {
    const auto* userData = request != nullptr
                               ? static_cast<const ExposedFunctionUserData*>(request->userData)
                               : nullptr;
    if (userData == nullptr || userData->registration == nullptr) {
      FailResponse(*response, kInvalidFunction, 404);
      return;
    }
    const Route route(*userData->registration);
    DispatchCall(*response, *request, std::span<const Route>(&route, 1));
  } catch (const std::exception& e) {
    // A native function or the heap gave up; the host still gets an answer.
    FailResponse(*response, e.what(), 500);
  } catch (...) {
    FailResponse(*response, "Unknown exception", 500);
  }
}

void DispatchCall(HostCallResponse& response, const HostCallRequest& request,
                  std::span<const Route> routes) {
  // The response is reset first, so a route miss or an early failure never leaves values from an
  // earlier call.
  ResetHostCallResponse(response);
  // The call's decoded parameters and their map nodes: on the stack unless there are many.
  alignas(std::max_align_t) std::byte stack[1024];
  // The monotonic resource hands out the 1024 stack bytes first and falls back to the heap when
  // they run out. It frees all of it at once when DispatchCall returns.
  std::pmr::monotonic_buffer_resource memory(stack, sizeof(stack), std::pmr::new_delete_resource());
  RouteChoice route(memory);
  const RequestMethod method = RequestMethodFromCode(request.method);
  const std::string_view customMethod =
      method == RequestMethod::Custom ? TextOrEmpty(request.customMethod) : std::string_view();
  const std::string_view url = TextOrEmpty(request.url);
  // A route without a registration is treated like no match and answered with 404.
  if (!SelectRoute(route, routes, url, method, customMethod, false, memory) ||
      route.registration == nullptr) {
    FailResponse(response, kInvalidFunction, 404);
    return;
  }
  RunCall(response, request, {method, customMethod, url, route, memory});
}

void BindNamedValue(CallResult& result, std::span<BindingValue> arguments,
                    const ParameterIndex& parameterIndex, const BindingFunctionDescriptor& function,
                    std::span<const ParameterLocation> locations, std::string_view key,
                    std::string_view value, std::string_view contentType, ParameterLocation source,
                    ArgumentBindingState& state) {
  // A dotted key binds inside a parameter: in "filter.items.0", "filter" names the parameter and
  // "items.0" is the path inside it.
  const size_t dot = key.find('.');
  const std::string_view name = key.substr(0, dot);
  const size_t index = parameterIndex.Find(name);
  // A name that is not a parameter fails the whole call rather than being ignored.
  if (index >= arguments.size()) {  // kNotFound included
    result.Fail(FormatText(kUnknownArgument, name, function.name));
    return;
  }
  const ParameterLocation location = LocationOf(locations, index);
  // A parameter fixed to one location rejects values from any other source. A parameter located at
  // Any accepts them all.
  if (location != ParameterLocation::Any && location != source) {
    result.Fail(FormatText(kInvalidLocation, name, function.name));
    return;
  }
  BindingValue& slot = arguments[index];
  if (dot != std::string_view::npos) {
    BindMemberPath(result, slot, function, key.substr(dot + 1), value, contentType, state);
    return;
  }
  const BindingParameterDescriptor& parameter = function.parameters[index];
  // A non-empty value is decoded, and for structured kinds it may be read as MessagePack, JSON or
  // YAML.
  if (!value.empty()) {
    DecodeParameterValue(result, slot, function, name, value, contentType,
                         IsStructuredType(parameter.type.id));
    return;
  }
  // An empty value works as a flag only for these kinds. EnsureStructure and EnsureCollection keep
  // a value already bound there, while any other kind fails with "Expected value".
  switch (parameter.type.id) {
    case BindingTypeId::Bool:
      slot = true;
      break;
    case BindingTypeId::Object:
    case BindingTypeId::Struct:
      slot.EnsureStructure();
      break;
    case BindingTypeId::Vector:
      slot.EnsureCollection();
      break;
    default:
      result.Fail(FormatText(kExpectedValue, name));
      break;
  }
}

void BindMemberPath(CallResult& result, BindingValue& slot,
                    const BindingFunctionDescriptor& function, std::string_view rest,
                    std::string_view value, std::string_view contentType,
                    ArgumentBindingState& state) {
  BindingValue* current = &slot;
  std::string_view segment;
  // Depth counts the segments of the path. A key such as "a.b.c" uses depth 2 here, and a path
  // longer than kMaxArgumentKeyDepth fails before any member is created.
  for (size_t depth = 1;; ++depth) {
    if (depth > kMaxArgumentKeyDepth) {
      result.Fail(FormatText(kKeyTooDeep, rest, kMaxArgumentKeyDepth));
      return;
    }
    const size_t dot = rest.find('.');
    segment = rest.substr(0, dot);
    // A segment starting with a digit indexes a collection, and any other segment names a member.
    // An empty segment, as in "a..b", is used as a member name.
    if (!segment.empty() && segment[0] >= '0' && segment[0] <= '9') {
      uint32_t index = 0;
      if (!ParseIndex(result, segment, index)) return;
      const size_t have =
          current->kind() == BindingValueKind::Collection ? current->Elements().size() : 0;
      if (index >= have) {
        // Growth is counted across the whole call. Writing index 5 into a two-element collection
        // adds 4, and a value that is not a collection counts as empty, so index 3 adds 4.
        state.elementsAdded += index + 1 - have;
        if (state.elementsAdded > kMaxArgumentElements) {
          result.Fail(FormatText(kIndexRange, segment));
          return;
        }
      }
      current = &current->ElementForWriting(index);
    } else {
      current = &current->MemberForWriting(segment);
    }
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  // The last segment labels any error. Nested values are never read as MessagePack, JSON or YAML:
  // they stay text.
  DecodeParameterValue(result, *current, function, segment, value, contentType, false);
}

void DecodeParameterValue(CallResult& result, BindingValue& slot,
                          const BindingFunctionDescriptor& function, std::string_view label,
                          std::string_view value, std::string_view /*contentType*/,
                          bool structured) {
  if (structured && !value.empty()) {
    const auto first = static_cast<unsigned char>(value[0]);
    // These are the first bytes MessagePack uses for map and array headers, so binary data in a
    // query or header value is read as MessagePack first.
    if ((first >= 0x80 && first <= 0x9F) || (first >= 0xDC && first <= 0xDF)) {
      BindingResult reader;
      size_t consumed = 0;
      ReadMsgpack(reader, consumed, reinterpret_cast<const uint8_t*>(value.data()), value.size());
      TakeReaderResult(result, slot, reader, kBadMessagePack, label, function);
      return;
    }
    // Only leading spaces are skipped to find '{' or '['. The JSON parser still gets the whole
    // value, copied so that it ends in a NUL.
    const size_t start = value.find_first_not_of(' ');
    const std::string_view trimmed =
        start == std::string_view::npos ? std::string_view() : value.substr(start);
    if (!trimmed.empty() && (trimmed[0] == '{' || trimmed[0] == '[')) {
      std::string text(value);
      BindingResult reader;
      ParseJsonInPlace(reader, text.data());
      TakeReaderResult(result, slot, reader, kBadJson, label, function);
      return;
    }
    if (trimmed.substr(0, 3) == "---") {
      const std::string text(value);
      BindingResult reader;
      // Building the view from c_str() stops the YAML text at its first NUL, as DecodeBody does
      // for bodies.
      ReadYaml(reader, std::string_view(text.c_str()));
      TakeReaderResult(result, slot, reader, kBadYaml, label, function);
      return;
    }
  }
  // Plain scalars, and structured values in no recognized format, are stored as text. The
  // function's own conversion handles them later.
  slot = value;
}

void WriteResponse(HostCallResponse& response, CallResult& result,
                   const BindingTypeRegistry* registry) {
  bool conversionFailed = false;
  // The result value is converted only when the call succeeded. A failed conversion gives status
  // 400 without setting hasError.
  if (!result.ok()) {
    response.errorText = DuplicateHostText(result.ErrorText());
    response.hasError = 1;
  } else if (!BindingToHostValue(result.value.value(), response.result, registry)) {
    conversionFailed = true;
  }
  response.bodyFlag = result.bodyFlag;
  // bodyKind values 1 to 3 pass through to the host, and any other value becomes 0. For example, 7
  // is sent as 0.
  response.bodyKind = result.bodyKind >= 1 && result.bodyKind <= 3 ? result.bodyKind : 0;
  response.status = conversionFailed ? 400 : result.status;
  response.statusText =
      result.statusText.empty() ? SharedEmptyHostText() : DuplicateHostText(result.statusText);
  if (!result.headers.empty()) {
    const size_t count = result.headers.size();
    // The array comes from the hook allocator and is zeroed first, so entries not yet filled hold
    // null pointers while the copy runs.
    auto* pairs = static_cast<HostHeader*>(HookAllocate(count * sizeof(HostHeader)));
    if (pairs == nullptr) throw std::bad_alloc();
    std::memset(static_cast<void*>(pairs), 0, count * sizeof(HostHeader));
    response.headers = pairs;
    response.headerCount = static_cast<uint32_t>(count);
    size_t i = 0;
    for (const auto& [name, value] : result.headers) {
      pairs[i].name = DuplicateHostText(name);
      pairs[i].value = DuplicateHostText(value);
      ++i;
    }
  }
  // Ownership of the stream passes to the host. It reads the stream through ReadStream and frees
  // it through ReleaseStream, so release() here must not be paired with a delete.
  if (result.stream() != nullptr) {
    std::unique_ptr<ResponseStream> stream = result.TakeStream();
    response.bodyLength = stream->Size();
    response.streamRead = &ReadStream;
    response.streamRelease = &ReleaseStream;
    response.stream = stream.release();
  }
}

}  // namespace mau
