/*
 * Decides how a request's conditional fields apply to the current file's entity tag and
 * modification time. evaluate_preconditions checks If-Match or If-Unmodified-Since first, so a
 * failed precondition wins over a not-modified answer, and only then If-None-Match or
 * If-Modified-Since. if_range_holds separately decides whether a Range may be honoured.
 */
#include "net/frontend/preconditions.h"

#include <optional>

#include "net/frontend/http_date.h"
#include "net/http/field_values.h"

namespace vorlo::frontend {
namespace {

namespace http = boost::beast::http;

enum class Comparison { kStrong, kWeak };

// True when `list` ("*" or comma-separated entity tags) names the current
// entity tag. A malformed list matches nothing.
bool tag_list_matches(std::string_view list, std::string_view current, Comparison comparison) {
  std::size_t i = 0;
  auto skip_separators = [&] {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == ',')) ++i;
  };
  skip_separators();
  const std::string_view rest = list.substr(i);
  // A lone "*" after leading separators, such as " *\t", matches whatever the current tag is.
  if (rest.substr(0, rest.find_last_not_of(" \t") + 1) == "*") return true;
  while (i < list.size()) {
    bool weak = false;
    if (list.substr(i, 2) == "W/") {
      weak = true;
      i += 2;
    }
    if (i >= list.size() || list[i] != '"') return false;
    const std::size_t close = list.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view tag = list.substr(i, close - i + 1);
    // W/"x" is compared as "x", so weak comparison lets it match a current "x" while strong
    // comparison never accepts it; `W/"a", "b"` against "b" matches on its second tag.
    if (tag == current && (comparison == Comparison::kWeak || !weak)) return true;
    i = close + 1;
    skip_separators();
  }
  return false;
}

std::optional<std::chrono::sys_seconds> date_field(const http::fields& request, http::field name) {
  const auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  return parse_http_date(std::string_view(it->value().data(), it->value().size()));
}

}  // namespace

Precondition evaluate_preconditions(const http::fields& request, const Validators& current,
                                    std::chrono::sys_seconds now) {
  if (request.count(http::field::if_match) > 0) {
    if (!tag_list_matches(http1::joined_values(request, http::field::if_match), current.etag,
                          Comparison::kStrong)) {
      return Precondition::kFailed;
    }
  } else if (const auto since = date_field(request, http::field::if_unmodified_since)) {
    // Consulted only without If-Match, and a date that does not parse is ignored.
    if (current.last_modified > *since) return Precondition::kFailed;
  }

  if (request.count(http::field::if_none_match) > 0) {
    if (tag_list_matches(http1::joined_values(request, http::field::if_none_match), current.etag,
                         Comparison::kWeak)) {
      return Precondition::kNotModified;
    }
  } else if (const auto since = date_field(request, http::field::if_modified_since)) {
    // A file last modified in the very second the date names counts as unmodified, since both
    // sides are whole seconds.
    if (*since <= now && current.last_modified <= *since) return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

bool if_range_holds(const http::fields& request, const Validators& current) {
  const auto it = request.find(http::field::if_range);
  if (it == request.end()) return true;
  const std::string_view value(it->value().data(), it->value().size());
  // A value starting with a quote is an entity tag and must equal the strong tag byte for byte; a
  // weak W/ tag falls through to date parsing and so never holds.
  if (value.starts_with('"')) return value == current.etag;
  const auto date = parse_http_date(value);
  return date && *date == current.last_modified;
}

}  // namespace vorlo::frontend
