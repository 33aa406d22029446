#pragma once
// Reading field values: a field that comes in several lines is one
// comma-separated list, and list members are trimmed of optional white space.

#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace vorlo::http1 {

inline std::string joined_values(const boost::beast::http::fields& fields, boost::beast::http::field name) {
  std::string all;
  for (auto [it, end] = fields.equal_range(name); it != end; ++it) {
    if (!all.empty()) all += ',';
    all.append(it->value().data(), it->value().size());
  }
  return all;
}

inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace vorlo::http1
