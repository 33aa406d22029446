#pragma once
// Maps a request target onto a file below the served directory.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vorlo::frontend {

// The canonical path of the regular file that `target` names below `root`, or
// nullopt when it names none. The query is ignored; a directory stands for its
// index.html. A relative `root` is taken against the current working directory
// at the time of the call. Targets that try to leave `root` name nothing: dot
// segments, encoded slashes, backslashes and NUL bytes are refused outright,
// and symbolic links are followed only as long as they stay inside `root`.
std::optional<std::filesystem::path> resolve_request_path(std::string_view target,
                                                          const std::filesystem::path& root);

}  // namespace vorlo::frontend
