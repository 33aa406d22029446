#pragma once
// Request metadata as raw header bytes, looked up by case-insensitive name.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlo {

class Metadata {
 public:
  void add(std::string name, std::string value) {
    entries_.emplace_back(std::move(name), std::move(value));
  }

  // The value of the first entry named `name`, compared case-insensitively.
  std::optional<std::string_view> first(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
      if (equal_ignoring_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
  }

 private:
  static bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }
  static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace vorlo
