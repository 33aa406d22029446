#pragma once
// Progress lines go to standard output, failures of background workers to
// standard error. Each line is written with one write() so lines from different
// threads never interleave; the line feed is added here.

#include <string_view>

namespace vorlo {

void log_out(std::string_view line);
void log_err(std::string_view line);

}  // namespace vorlo
