#pragma once
// HTTP timestamps: written as IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT");
// read in that form and in the two obsolete forms recipients must still accept
// (RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT", asctime "Sun Nov  6 08:49:37 1994").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vorlo::frontend {

std::string format_http_date(std::chrono::sys_seconds time);

// nullopt for anything that is not a valid timestamp in one of the three forms.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace vorlo::frontend
