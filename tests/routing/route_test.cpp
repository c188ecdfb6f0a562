/*
 * Tests route matching and selection. MatchRoute checks one Route built from a descriptor, an
 * optional registration and a template. SelectRoute walks a list of routes, filters them by method
 * and prefers the match with the shortest captures. The view-based SelectRoute overload writes
 * into a RouteChoice backed by a small monotonic buffer and must pick the same function, with the
 * same parameters in the same order, as the text-based overload.
 */
#include "routing/route.h"

#include <gtest/gtest.h>
#include <map>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

#include "routing/function_registration.h"

namespace mau {
namespace {

using Pairs = std::map<std::string, std::string>;

// Copying into an ordered map makes the comparison independent of the order in which
// PathParameters iterates.
Pairs Sorted(const PathParameters& path) { return Pairs(path.begin(), path.end()); }

// Only the name is set; routes need just a descriptor to point at, and the name identifies which
// one was selected.
BindingFunctionDescriptor Named(const char* name) {
  BindingFunctionDescriptor function;
  function.name = name;
  return function;
}

TEST(MatchRoute, LiteralAndPatternRoutes) {
  const BindingFunctionDescriptor function = Named("f");
  struct Case {
    const char* urlTemplate;
    const char* url;
    bool matches;
    Pairs path;
  };
  const Case cases[] = {
      {"/items", "/items", true, {}},
      {"/items", "/items?x=1", false, {}},
      {"/items", "/item", false, {}},
      {"", "", false, {}},  // neither a literal nor a pattern
      {"/items/{id}", "/items/a%2Fb+c", true, {{"id", "a/b c"}}},
      {"/{x}/{x}", "/1/2", true, {{"x", "2"}}},  // a repeated name keeps the last value
      {"/a}/{b}", "/a/7", true, {{"", "7"}}},    // unbalanced: captures pair up as compiled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.urlTemplate) + " against " + c.url);
    // A null registration puts no method filter on the route, and the route keeps a pointer to
    // function, which outlives it.
    const Route route(&function, nullptr, c.urlTemplate);
    PathParameters path;
    // The parameters are checked even when the match fails; they must then be empty.
    EXPECT_EQ(MatchRoute(route, c.url, path), c.matches);
    EXPECT_EQ(Sorted(path), c.path);
  }
}

TEST(SelectRoute, ShortestCapturesWinAndMethodsFilter) {
  const BindingFunctionDescriptor first = Named("first");
  const BindingFunctionDescriptor second = Named("second");
  const BindingFunctionDescriptor third = Named("third");
  // Only the method fields are set. The custom name is compared exactly, so "purge" does not fit
  // "PURGE".
  FunctionRegistration getOnly;
  getOnly.method = RequestMethod::Get;
  FunctionRegistration custom;
  custom.method = RequestMethod::Custom;
  custom.customMethod = "PURGE";

  struct Case {
    const char* label;
    std::vector<Route> routes;
    RequestMethod method;
    const char* customMethod;
    const char* url;
    const char* selected;  // null: none
  };
  // The cases trace the capture lengths. Against "/a/bcd", "/a/{+x}" captures "bcd" (3) and
  // "/a/b{+x}" captures "cd" (2), so the second route wins. For the tie, "/a/{x}d" captures "bc"
  // and "/a/b{x}" captures "cd", both 2, so the earlier route is kept.
  const Case cases[] = {
      {"shorter captures win",
       {Route(&first, nullptr, "/a/{+x}"), Route(&second, nullptr, "/a/b{+x}")},
       RequestMethod::Get,
       "",
       "/a/bcd",
       "second"},
      {"a tie keeps the earlier route",
       {Route(&first, nullptr, "/a/{x}d"), Route(&second, nullptr, "/a/b{x}")},
       RequestMethod::Get,
       "",
       "/a/bcd",
       "first"},
      {"a match without captures ends the walk",
       {Route(&first, nullptr, "/a/bcd"), Route(&second, nullptr, "/a/{x}")},
       RequestMethod::Get,
       "",
       "/a/bcd",
       "first"},
      {"an empty capture does not end the walk, and the tie keeps it",
       {Route(&first, nullptr, "/a/{x}"), Route(&second, nullptr, "/a/"),
        Route(&third, nullptr, "/a/{+y}")},
       RequestMethod::Get,
       "",
       "/a/",
       "first"},
      {"the method must fit",
       {Route(&first, &getOnly, "/a"), Route(&second, nullptr, "/a")},
       RequestMethod::Post,
       "",
       "/a",
       "second"},
      {"a custom method compares its name",
       {Route(&first, &custom, "/a"), Route(&second, &custom, "/b")},
       RequestMethod::Custom,
       "PURGE",
       "/a",
       "first"},
      {"a custom name that differs is refused",
       {Route(&first, &custom, "/a")},
       RequestMethod::Custom,
       "purge",
       "/a",
       nullptr},
      {"nothing matches", {Route(&third, nullptr, "/c")}, RequestMethod::Get, "", "/a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CallContext context;
    context.method = c.method;
    context.customMethod = c.customMethod;
    context.url = c.url;
    // false means the method is checked; the last check of this test passes true.
    const bool selected = SelectRoute(context, c.routes, false);
    // ASSERT stops the case before context.function would be read when nothing was selected.
    ASSERT_EQ(selected, c.selected != nullptr);
    if (selected) {
      EXPECT_EQ(context.function->name, c.selected);
    }
  }

  // ignoreMethod skips the method check.
  CallContext context;
  context.method = RequestMethod::Post;
  context.url = "/a";
  const Route getRoute(&first, &getOnly, "/a");
  // A POST still selects the GET-only route, because ignoreMethod skips the filter.
  EXPECT_TRUE(SelectRoute(context, std::span<const Route>(&getRoute, 1), true));
}

// The dispatcher's selection into views picks the same route as SelectRoute, with the same
// decoded parameters in the same order of iteration (the order arguments bind in).
TEST(SelectRoute, ViewsAgreeWithTexts) {
  const BindingFunctionDescriptor first = Named("first");
  const BindingFunctionDescriptor second = Named("second");
  FunctionRegistration postOnly;
  postOnly.method = RequestMethod::Post;
  struct Case {
    std::vector<Route> routes;
    std::string url;
  };
  std::string manyTemplate;
  std::string manyUrl;
  // Twelve single-segment placeholders, each matched by a percent escape, so decoding runs for
  // every capture and the buffer must grow past its in-place capacity.
  for (int i = 0; i < 12; ++i) {
    manyTemplate += "/{p" + std::to_string(i) + "}";
    manyUrl += "/%4" + std::to_string(i % 10);
  }
  const Case cases[] = {
      {{Route(&first, nullptr, "/catalog/{section}/{+item}")}, "/catalog/a+b/103?verbose&x=%2F"},
      {{Route(&first, nullptr, "/a/{+x}"), Route(&second, nullptr, "/a/b{+x}")}, "/a/bcd"},
      {{Route(&first, &postOnly, "/a/{x}"), Route(&second, nullptr, "/a/{y}")}, "/a/1"},
      {{Route(&first, nullptr, "/{x}/{x}/{y}")}, "/1/2/3"},
      {{Route(&first, nullptr, "/a"), Route(&second, nullptr, "/{a}")}, "/a"},
      {{Route(&first, nullptr, manyTemplate)}, manyUrl},  // more captures than held in place
      {{Route(&first, nullptr, "/{a}-{b}")}, "/x-y-z"},   // matched by the general walk
      {{Route(&first, nullptr, "/b/{x}")}, "/a/1"},
  };
  using Ordered = std::vector<std::pair<std::string, std::string>>;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CallContext context;
    context.method = RequestMethod::Get;
    context.url = c.url;
    const bool selected = SelectRoute(context, c.routes, false);
    // The 64-byte stack buffer is deliberately small; larger selections spill into the resource's
    // default upstream.
    alignas(std::max_align_t) std::byte buffer[64];
    std::pmr::monotonic_buffer_resource memory(buffer, sizeof(buffer));
    RouteChoice choice(memory);
    EXPECT_EQ(SelectRoute(choice, c.routes, c.url, RequestMethod::Get, {}, false, memory),
              selected);
    // The same function pointer and the same ordered pairs show that both overloads agree,
    // including when neither selects anything.
    EXPECT_EQ(choice.function, context.function);
    EXPECT_EQ(Ordered(choice.pathParameters.begin(), choice.pathParameters.end()),
              Ordered(context.pathParameters.begin(), context.pathParameters.end()));
  }
}

}  // namespace
}  // namespace mau
