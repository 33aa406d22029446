/*
 * Lets the protobuf id and descriptor messages serve as keys of unordered containers by giving
 * them equality and std::hash. Each hash mixes exactly the fields its operator== compares, so
 * equal keys hash equally. When an optional input is absent, its contents count in neither.
 */
#pragma once
// Equality and hashing of the messages used as map keys. Every field counts,
// including the nested optional input descriptor (absent and present differ).

#include <cstddef>
#include <functional>
#include <string>

#include "remote.pb.h"

namespace proto::grpc {

// Declared in the messages' own namespace so that std::equal_to and other unqualified comparisons
// find these operators by argument-dependent lookup.
inline bool operator==(const InstanceId& a, const InstanceId& b) { return a.id() == b.id(); }
inline bool operator==(const SessionToken& a, const SessionToken& b) {
  return a.token() == b.token();
}
inline bool operator==(const AudioInputDescriptor& a, const AudioInputDescriptor& b) {
  return a.backend() == b.backend() && a.device() == b.device() && a.host() == b.host();
}
inline bool operator==(const AudioOutputDescriptor& a, const AudioOutputDescriptor& b) {
  // The input is compared only when both sides have one, so an absent input's leftover fields are
  // ignored.
  return a.backend() == b.backend() && a.device() == b.device() && a.host() == b.host() &&
         a.has_input() == b.has_input() && (!a.has_input() || a.input() == b.input());
}
inline bool operator==(const AudioAnalyzerDescriptor& a, const AudioAnalyzerDescriptor& b) {
  return a.name() == b.name() && a.has_input() == b.has_input() &&
         (!a.has_input() || a.input() == b.input());
}

}  // namespace proto::grpc

namespace vorlo::detail {

// Mixes value into seed with the golden-ratio constant and shifts, so field order matters: hashing
// backend then device differs from device then backend.
inline std::size_t hash_combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

inline std::size_t hash_text(std::size_t seed, const std::string& text) {
  return hash_combine(seed, std::hash<std::string>{}(text));
}

inline std::size_t hash_input(const proto::grpc::AudioInputDescriptor& d) {
  return hash_text(hash_text(hash_text(0, d.backend()), d.device()), d.host());
}

// Absent and present-but-empty inputs must hash apart as they compare apart.
inline std::size_t hash_optional_input(std::size_t seed, bool present,
                                       const proto::grpc::AudioInputDescriptor& d) {
  // The + 1 keeps a present input's contribution off the 0 that marks absence.
  return hash_combine(seed, present ? hash_input(d) + 1 : 0);
}

}  // namespace vorlo::detail

template <>
struct std::hash<proto::grpc::InstanceId> {
  std::size_t operator()(const proto::grpc::InstanceId& v) const noexcept {
    return std::hash<std::string>{}(v.id());
  }
};

template <>
struct std::hash<proto::grpc::SessionToken> {
  std::size_t operator()(const proto::grpc::SessionToken& v) const noexcept {
    return std::hash<std::string>{}(v.token());
  }
};

template <>
struct std::hash<proto::grpc::AudioInputDescriptor> {
  std::size_t operator()(const proto::grpc::AudioInputDescriptor& v) const noexcept {
    return vorlo::detail::hash_input(v);
  }
};

template <>
struct std::hash<proto::grpc::AudioOutputDescriptor> {
  std::size_t operator()(const proto::grpc::AudioOutputDescriptor& v) const noexcept {
    using namespace vorlo::detail;
    // Seeds 1 here and 2 for analyzers, where input descriptors start from 0, so the three
    // descriptor hashes start from separate points.
    std::size_t seed = hash_text(hash_text(hash_text(1, v.backend()), v.device()), v.host());
    return hash_optional_input(seed, v.has_input(), v.input());
  }
};

template <>
struct std::hash<proto::grpc::AudioAnalyzerDescriptor> {
  std::size_t operator()(const proto::grpc::AudioAnalyzerDescriptor& v) const noexcept {
    using namespace vorlo::detail;
    // Name first, then the optional input, in the same order every time.
    return hash_optional_input(hash_text(2, v.name()), v.has_input(), v.input());
  }
};
