/*
 * Reads the caller's session token and instance id from request metadata. It checks that every
 * byte is a tab or printable ASCII and wraps each value in its protobuf message. announce_identity
 * logs both values.
 */
#include "src/identity.h"

#include "common/log.h"
#include "proto/render.h"

namespace vorlo {

Result<std::string, RpcStatus> extract_metadata(const Metadata& metadata, std::string_view key) {
  const auto value = metadata.first(key);
  // A missing key is answered with INVALID_ARGUMENT naming that key.
  if (!value) return err(invalid_argument("missing \"" + std::string(key) + "\" metadata"));
  for (char c : *value) {
    // The byte is cast to unsigned char so bytes above 127 compare as 128 to 255 and are refused.
    // The same holds for control bytes such as newline (10); tab (9) is allowed.
    const auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 32 && byte <= 126))) {
      return err(invalid_argument("failed to decode \"" + std::string(key) + "\" metadata"));
    }
  }
  // The checked value is returned as an owned string.
  return std::string(*value);
}

Result<proto::grpc::SessionToken, RpcStatus> extract_session_token(const Metadata& metadata) {
  auto value = extract_metadata(metadata, "session-token");
  if (!value) return err(std::move(value).error());
  proto::grpc::SessionToken token;
  token.set_token(std::move(value).value());
  return token;
}

Result<proto::grpc::InstanceId, RpcStatus> extract_instance_id(const Metadata& metadata) {
  auto value = extract_metadata(metadata, "instance-id");
  if (!value) return err(std::move(value).error());
  proto::grpc::InstanceId id;
  id.set_id(std::move(value).value());
  return id;
}

Result<std::pair<proto::grpc::SessionToken, proto::grpc::InstanceId>, RpcStatus> extract_session_instance(
    const Metadata& metadata) {
  // When both keys are missing, the error names only session-token.
  auto token = extract_session_token(metadata);
  if (!token) return err(std::move(token).error());
  auto id = extract_instance_id(metadata);
  if (!id) return err(std::move(id).error());
  return std::pair{std::move(token).value(), std::move(id).value()};
}

Result<proto::grpc::Empty, RpcStatus> announce_identity(const Metadata& metadata, std::string_view prefix) {
  auto identity = extract_session_instance(metadata);
  if (!identity) return err(std::move(identity).error());
  const auto& [token, id] = identity.value();
  log_out(std::string(prefix) + render(token) + " " + render(id));
  return proto::grpc::Empty();
}

}  // namespace vorlo
