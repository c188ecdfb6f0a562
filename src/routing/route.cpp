#include "routing/route.h"

#include "routing/capture_list.h"
#include "routing/function_registration.h"
#include "routing/url_codec.h"

namespace mau {
namespace {

const std::vector<RouteParameter>& NoParameters() {
  static const std::vector<RouteParameter> kNone;
  return kNone;
}

template <typename Map>
size_t TotalValueLength(const Map& path) {
  size_t total = 0;
  for (const auto& [name, value] : path) total += value.size();
  return total;
}

bool MethodAccepted(const FunctionRegistration& registration, RequestMethod method,
                    std::string_view customMethod) {
  if (registration.method == RequestMethod::None) return true;
  return registration.method == method && registration.customMethod == customMethod;
}

// MatchRoute into path, each capture decoded by decode. Captures is std::vector or
// CaptureList.
template <typename Captures, typename Map, typename Decode>
bool MatchInto(const Route& route, std::string_view url, Map& path, Decode decode) {
  if (route.pattern() == nullptr) return !route.literal().empty() && url == route.literal();
  Captures captures;
  if (!MatchTemplate(*route.pattern(), url, captures)) return false;
  const std::vector<RouteParameter>& parameters = route.parameters();
  for (size_t i = 0; i < captures.size() && i < parameters.size(); ++i) {
    path.insert_or_assign(typename Map::key_type(parameters[i].name), decode(captures[i]));
  }
  return true;
}

// SelectRoute over routes into choice, whatever its map of path parameters: fresh() gives an
// empty map and match(route, map) fills it; the best match's function, registration and map
// become choice's.
template <typename Choice, typename Fresh, typename Match>
void SelectBest(Choice& choice, std::span<const Route> routes, RequestMethod method,
                std::string_view customMethod, bool ignoreMethod, Fresh fresh, Match match) {
  for (const Route& route : routes) {
    auto path = fresh();
    if (!match(route, path)) continue;
    if (!ignoreMethod && route.registration() != nullptr &&
        !MethodAccepted(*route.registration(), method, customMethod)) {
      continue;
    }
    if (choice.function != nullptr &&
        TotalValueLength(path) >= TotalValueLength(choice.pathParameters)) {
      continue;
    }
    const bool none = path.empty();
    choice.function = route.function();
    choice.registration = route.registration();
    choice.pathParameters = std::move(path);
    if (none) break;
  }
}

}  // namespace

Route::Route(const BindingFunctionDescriptor* function, const FunctionRegistration* registration,
             std::string_view urlTemplate)
    : function_(function), registration_(registration) {
  if (urlTemplate.find('{') != std::string_view::npos) {
    pattern_ = std::make_shared<const CompiledTemplate>(CompileTemplate(urlTemplate));
  } else {
    literal_ = urlTemplate;
  }
}

Route::Route(const FunctionRegistration& registration)
    : function_(&registration.function), registration_(&registration) {
  const std::string& text =
      registration.urlTemplate.empty() ? registration.function.name : registration.urlTemplate;
  if (text.find('{') == std::string::npos) {
    literal_ = text;
  } else if (registration.compiledTemplate != nullptr) {
    // Borrowed without a share of ownership: the registration outlives the routes made of
    // it, and the call that makes one takes no atomic count for it.
    pattern_ = std::shared_ptr<const CompiledTemplate>(std::shared_ptr<const CompiledTemplate>(),
                                                       registration.compiledTemplate.get());
  } else {
    pattern_ = std::make_shared<const CompiledTemplate>(CompileTemplate(text));
  }
}

const std::vector<RouteParameter>& Route::parameters() const noexcept {
  return pattern_ != nullptr ? pattern_->parameters : NoParameters();
}

bool MatchRoute(const Route& route, std::string_view url, PathParameters& path) {
  return MatchInto<std::vector<std::string_view>>(route, url, path, UrlDecode);
}

bool SelectRoute(CallContext& context, std::span<const Route> routes, bool ignoreMethod) {
  SelectBest(
      context, routes, context.method, context.customMethod, ignoreMethod,
      // 8 buckets (libstdc++ makes them 11) at the default maximum load factor of 1.0.
      // Setting that factor again would make libstdc++ rehash on the first insertion.
      [] { return PathParameters(8); },
      [&context](const Route& route, PathParameters& path) {
        return MatchRoute(route, context.url, path);
      });
  return context.function != nullptr;
}

bool SelectRoute(RouteChoice& choice, std::span<const Route> routes, std::string_view url,
                 RequestMethod method, std::string_view customMethod, bool ignoreMethod,
                 std::pmr::memory_resource& memory) {
  SelectBest(
      choice, routes, method, customMethod, ignoreMethod,
      [&memory] { return ParameterViews(8, &memory); },
      [url, &memory](const Route& route, ParameterViews& path) {
        return MatchInto<CaptureList>(route, url, path, [&memory](std::string_view capture) {
          return UrlDecodeView(capture, memory);
        });
      });
  return choice.function != nullptr;
}

}  // namespace mau
