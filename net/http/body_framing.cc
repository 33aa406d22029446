#include "net/http/body_framing.h"

#include <ostream>  // before Boost.Core's string_view, which needs it
#include <vector>

#include <boost/beast/core/string.hpp>

#include "net/http/field_values.h"

namespace vorlo::http1 {
namespace {

namespace http = boost::beast::http;

// The list's members, empty ones included: "a,,b" has an empty coding.
std::vector<std::string_view> members(std::string_view list) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t comma = list.find(',');
    out.push_back(trimmed(list.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<http::status> transfer_coding_refusal(std::string_view codings) {
  const auto list = members(codings);
  const bool chunked_last = boost::beast::iequals(list.back(), "chunked");
  if (!chunked_last) return http::status::bad_request;
  if (list.size() > 1) return http::status::not_implemented;
  return std::nullopt;
}

}  // namespace vorlo::http1
