#pragma once
// Conditional requests: If-Match, If-Unmodified-Since, If-None-Match and
// If-Modified-Since for GET and HEAD, and If-Range for byte ranges.

#include <chrono>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace vorlo::frontend {

struct Validators {
  std::string etag;  // a strong entity tag, quotes included
  std::chrono::sys_seconds last_modified;
};

enum class Precondition { kProceed, kNotModified, kFailed };

// Evaluated in the order HTTP prescribes; `now` makes a future
// If-Modified-Since date invalid (ignored).
Precondition evaluate_preconditions(const boost::beast::http::fields& request,
                                    const Validators& current, std::chrono::sys_seconds now);

// Whether a Range may be honoured: true without If-Range, otherwise only when
// its entity tag or date matches the current file exactly.
bool if_range_holds(const boost::beast::http::fields& request, const Validators& current);

}  // namespace vorlo::frontend
