/*
 * Turns a request target into a canonical file path under the served root. Each path segment is
 * percent-decoded and refused if it could name anything but one entry of its directory. The joined
 * path is then canonicalised, which follows symbolic links, and the result is kept only if it
 * still lies under the canonical root and is a regular file.
 */
#include "net/frontend/request_path.h"

#include <algorithm>
#include <string>

namespace vorlo::frontend {
namespace {

namespace fs = std::filesystem;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A '%' needs two more characters: "%4" ending a two-character text gives i + 2 == 2 and is
    // refused, as is any non-hex digit.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// One path segment as a plain file name, or nullopt if it could step out of
// its directory.
std::optional<std::string> file_name_of(std::string_view segment) {
  auto name = percent_decoded(segment);
  if (!name || *name == "." || *name == ".." ||
      name->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

bool is_inside(const fs::path& path, const fs::path& directory) {
  // Compares whole components, so /srv/www/a is inside /srv/www but /srv/wwwx is not.
  return std::mismatch(directory.begin(), directory.end(), path.begin(), path.end()).first ==
         directory.end();
}

}  // namespace

std::optional<fs::path> resolve_request_path(std::string_view target, const fs::path& root) {
  // Query and fragment are cut first, so "/a.html?v=2" names "/a.html"; a target not starting with
  // '/' names nothing.
  target = target.substr(0, target.find_first_of("?#"));
  if (!target.starts_with('/')) return std::nullopt;

  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;

  // Empty segments are skipped so that "//x" cannot turn into the absolute
  // path "/x" when appended.
  fs::path candidate = base;
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view segment = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (segment.empty()) continue;
    const auto name = file_name_of(segment);
    if (!name) return std::nullopt;
    candidate /= *name;
  }
  if (fs::is_directory(candidate, ec)) candidate /= "index.html";

  fs::path resolved = fs::canonical(candidate, ec);
  // Checked after canonical resolution, so a symbolic link pointing out of the root is refused, as
  // is a missing file or a missing index.html.
  if (ec || !is_inside(resolved, base) || !fs::is_regular_file(resolved, ec)) return std::nullopt;
  return resolved;
}

}  // namespace vorlo::frontend
