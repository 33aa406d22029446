#pragma once
// Media type of a served file, chosen by its extension.

#include <filesystem>
#include <string_view>

namespace vorlo::frontend {

// application/octet-stream for extensions the table does not know.
std::string_view content_type_for(const std::filesystem::path& file);

}  // namespace vorlo::frontend
