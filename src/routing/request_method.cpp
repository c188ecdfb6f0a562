/*
 * Maps request method codes to their upper-case names, and turns host method codes into the
 * plug-in's enum values.
 */
#include "routing/request_method.h"

namespace mau {

const char* RequestMethodName(RequestMethod method) {
  switch (method) {
    case RequestMethod::Delete:
      return "DELETE";
    case RequestMethod::Get:
      return "GET";
    case RequestMethod::Head:
      return "HEAD";
    case RequestMethod::Options:
      return "OPTIONS";
    case RequestMethod::Patch:
      return "PATCH";
    case RequestMethod::Post:
      return "POST";
    case RequestMethod::Put:
      return "PUT";
    default:
      return "";
  }
}

RequestMethod RequestMethodFromCode(uint32_t code) {
  // Codes 1 to 8 equal the enum's values, so the cast keeps them; 0 and 9 alike give None.
  return code >= 1 && code <= 8 ? static_cast<RequestMethod>(code) : RequestMethod::None;
}

}  // namespace mau
