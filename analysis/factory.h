#pragma once
// Builds the algorithm a request names, with its default options.

#include <memory>

#include "analysis/analyzer.h"

namespace vorlo {

// Null when the request names no algorithm (no one-of member set).
std::unique_ptr<Analyzer> make_analyzer(const proto::audio::analysis::AudioAnalyzer& request);

}  // namespace vorlo
