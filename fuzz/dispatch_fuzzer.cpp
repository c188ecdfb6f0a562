// Fuzzes the call dispatcher as a host would drive it: URL (path and query), request
// headers, body bytes and content type go to a handful of exposed functions through their
// export entries. Every call must end in a value or an error text, the release function
// must zero the response, and nothing may crash or grow without bound. The URL also serves
// as a URL template, matched against the body's first line: our matcher must agree with
// std::regex where std::regex can be trusted (short inputs).
//
// Input: selector byte (function and method), then fields separated by 0x01: URL, content
// type, headers ("name=value" pairs separated by 0x02), body. A missing body field means
// no body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "binding/value/binding_value.h"
#include "binding/records/record_builder.h"
#include "routing/function_table.h"
#include "routing/url_template.h"
#include "binding/records/type_registry.h"

namespace {

using mau::BindingTypeRegistry;
using mau::BindingValue;

// A record the registry knows as "Pair"; Mixed takes one by value and Body takes a vector of them,
// so the dispatcher has to bind structured values to a registered record type.
struct Pair {
  int32_t x = 0;
  std::string label;
};

// Each method folds every argument it gets into its result, so a value bound to any parameter
// shows up in the response the handler builds.
struct Service {
  BindingValue Mixed(const BindingValue& query, bool flag, int32_t count,
                     const std::vector<std::string>& items, Pair pair, const BindingValue& object,
                     const std::string& agent) {
    BindingValue out;
    out.MemberForWriting("query") = query;
    out.MemberForWriting("flag") = flag;
    out.MemberForWriting("count") = count;
    for (const std::string& item : items) out.MemberForWriting("items").AppendElement() = item;
    out.MemberForWriting("pair").MemberForWriting("x") = pair.x;
    out.MemberForWriting("pair").MemberForWriting("label") = pair.label;
    out.MemberForWriting("object") = object;
    out.MemberForWriting("agent") = agent;
    return out;
  }
  // Adds the two strings' lengths to a, so for a = 5, b = "xy" and rest = "abc" the result is 10.
  int64_t Path(int64_t a, const std::string& b, const std::string& rest) {
    return a + static_cast<int64_t>(b.size() + rest.size());
  }
  // Only the number of pairs goes into the result, not the pairs themselves.
  BindingValue Body(const BindingValue& body, const std::vector<Pair>& pairs) {
    BindingValue out;
    out.MemberForWriting("body") = body;
    out.MemberForWriting("pairs") = static_cast<uint64_t>(pairs.size());
    return out;
  }
};

// Built once and reused for every input: the registry, the table that refers to it and the export
// entries taken from that table.
struct Fixture {
  BindingTypeRegistry registry;
  Service service;
  std::unique_ptr<mau::FunctionTable> functions;
  std::vector<PluginFunctionEntry> entries;

  Fixture() {
    // Pair is registered before the table is made, and the exposed functions use it among their
    // parameter types.
    registry.Record<Pair>("Pair").Field("x", &Pair::x).Field("label", &Pair::label);
    functions = std::make_unique<mau::FunctionTable>(registry, nullptr);
    using L = mau::ParameterLocation;
    // No method is given here; query is filled from the path through the {+query} expansion and
    // agent from a request header.
    functions->Expose("Mixed", &Service::Mixed, &service,
                      {.urlTemplate = "/mixed{+query}",
                       .parameters = {{.name = "query", .location = L::Path, .optional = true},
                                      {.name = "flag"},
                                      {.name = "count", .optional = true},
                                      {.name = "items", .optional = true},
                                      {.name = "pair", .optional = true},
                                      {.name = "object", .optional = true},
                                      {.name = "agent", .location = L::Header, .optional = true}}});
    // All three parameters are required and bound from the path, with rest coming from the {#rest}
    // fragment expansion.
    functions->Expose("Path", &Service::Path, &service,
                      {.urlTemplate = "/p/{a}/{b}{#rest}",
                       .method = mau::RequestMethod::Get,
                       .parameters = {{.name = "a"}, {.name = "b"}, {.name = "rest"}}});
    functions->Expose("Body", &Service::Body, &service,
                      {.urlTemplate = "/body",
                       .method = mau::RequestMethod::Post,
                       .parameters = {{.name = "body", .location = L::Body, .optional = true},
                                      {.name = "pairs", .optional = true}}});
    // The Help entry is built along with the others, and the selector can reach it like any other
    // function.
    functions->ExposeHelp();
    const auto built = functions->BuildEntries();
    entries.assign(built.begin(), built.end());
    // Any registration error aborts at once, so no input ever runs against a table that was only
    // partly built.
    if (!functions->RegistrationErrors().empty()) std::abort();
  }
};

// Always returns at least one piece: an empty text gives one empty piece, and "a\x01\x01b" split
// on 0x01 gives "a", "" and "b".
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The URL must match under MatchTemplate exactly when it matches the compiled pattern under
// std::regex, and each capture must equal regex group i + 1, in order.
void CheckMatcher(std::string_view urlTemplate, std::string_view url) {
  const mau::CompiledTemplate compiled = mau::CompileTemplate(urlTemplate);
  std::vector<std::string_view> captures;
  const bool ours = mau::MatchTemplate(compiled, url, captures);
  // std::regex recurses per byte and takes NUL specially: compare on short, NUL-free text.
  if (urlTemplate.size() > 24 || url.size() > 24 ||
      urlTemplate.find('\0') != std::string_view::npos ||
      url.find('\0') != std::string_view::npos) {
    return;
  }
  const std::regex regex(compiled.pattern,
                         std::regex_constants::ECMAScript | std::regex_constants::optimize);
  std::match_results<std::string_view::const_iterator> expected;
  const bool theirs = std::regex_match(url.begin(), url.end(), expected, regex);
  if (ours != theirs) std::abort();
  if (!ours) return;
  if (captures.size() + 1 != expected.size()) std::abort();
  for (size_t i = 0; i < captures.size(); ++i) {
    if (!expected[i + 1].matched || captures[i] != expected[i + 1].str()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Allocated once and never freed, so no destructor runs at process exit.
  static Fixture* fixture = new Fixture();
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  // Split always returns at least one piece, which makes fields[0] safe to read even when the
  // input is empty after the selector.
  const std::vector<std::string_view> fields = Split(input, '\x01');

  const std::string url(fields[0]);
  const std::string contentType(fields.size() > 1 ? fields[1] : std::string_view());
  std::vector<std::string> headerTexts;
  std::vector<HostHeader> headers;
  // A pair without '=' becomes a header with an empty value; the name is everything before the
  // first '='.
  if (fields.size() > 2) {
    for (std::string_view pair : Split(fields[2], '\x02')) {
      const size_t eq = pair.find('=');
      headerTexts.emplace_back(pair.substr(0, eq));
      headerTexts.emplace_back(eq == std::string_view::npos ? std::string_view()
                                                            : pair.substr(eq + 1));
    }
    // Pointers are taken only after headerTexts is complete, because emplace_back can reallocate
    // and move the strings, which would leave earlier c_str pointers dangling.
    for (size_t i = 0; i + 1 < headerTexts.size(); i += 2) {
      headers.push_back({headerTexts[i].c_str(), headerTexts[i + 1].c_str()});
    }
  }
  const bool hasBody = fields.size() > 3;
  const std::string body(hasBody ? fields[3] : std::string_view());

  // The selector's low bits choose the entry through the modulo, and its high nibble taken mod 10
  // gives the method, so 0xA3 gives method 0.
  const PluginFunctionEntry& entry = fixture->entries[selector % fixture->entries.size()];
  HostCallRequest request{};
  request.method = (selector >> 4) % 10;
  request.url = url.c_str();
  request.userData = entry.userData;
  request.headers = headers.empty() ? nullptr : headers.data();
  request.headerCount = static_cast<uint32_t>(headers.size());
  request.contentType = contentType.c_str();
  // A missing body field sends a null body, while an empty field sends an empty but non-null one.
  request.body = hasBody ? body.data() : nullptr;
  request.bodyLength = static_cast<uint32_t>(body.size());
  request.customMethod = "FUZZ";

  HostCallResponse response;
  // Every byte is filled with a nonzero pattern, so a field the handler leaves unset cannot pass
  // for zero.
  std::memset(static_cast<void*>(&response), 0x5A, sizeof response);  // a careless host
  entry.handler(&response, &request);
  // A failed call has to carry error text that is not empty.
  if (response.hasError != 0 && (response.errorText == nullptr || response.errorText[0] == '\0')) {
    std::abort();
  }
  if (response.statusText == nullptr || response.release == nullptr) std::abort();
  // Release has to zero every byte of the response, including the ones the handler never touched.
  response.release(&response);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&response);
  for (size_t i = 0; i < sizeof response; ++i) {
    if (bytes[i] != 0) std::abort();
  }

  // The raw URL field is used as the template, and the first line of the body is used as the URL
  // matched against it.
  if (hasBody) CheckMatcher(fields[0], Split(fields[3], '\n')[0]);
  return 0;
}
