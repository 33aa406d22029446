#pragma once
// gRPC-Web framing, independent of any method: length-prefixed frames, the
// trailer frame, and the base64 "-text" form as one flag.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/rpc/status.h"

namespace vorlo::grpc_web {

enum class Encoding { binary, text };

// The encoding of a gRPC-Web content type, or nothing for any other type.
std::optional<Encoding> encoding_of(std::string_view content_type);

// The content type to answer a request of `encoding` with.
std::string_view response_content_type(Encoding encoding);

// The largest request message taken, as grpc takes over HTTP/2 by default.
inline constexpr std::uint32_t kMaxRequestMessage = 4 * 1024 * 1024;

// The request message carried by a request body: its one data frame. A
// larger message is RESOURCE_EXHAUSTED; a frame whose flags are neither 0
// (plain) nor 1 (compressed), a compressed one, and a body that is not
// framed are INTERNAL.
Result<std::string, RpcStatus> decode_request(std::string_view body, Encoding encoding);

// The five bytes that start the binary data frame of a `message_size`-byte message.
std::array<char, 5> data_frame_header(std::size_t message_size);

// One response message as a data frame, in the wire form of `encoding`.
std::string data_frame(std::string_view message, Encoding encoding);

// The closing trailer frame carrying `status`.
std::string trailer_frame(const RpcStatus& status, Encoding encoding);

// grpc-message text with bytes outside printable ASCII and '%' percent-encoded.
std::string percent_encode(std::string_view message);

Result<std::string, std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace vorlo::grpc_web
