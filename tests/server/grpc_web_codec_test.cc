#include <gtest/gtest.h>

#include "net/rpc/grpc_web_codec.h"

namespace {

namespace web = vorlo::grpc_web;

TEST(GrpcWebCodec, ContentTypes) {
  const struct {
    const char* type;
    std::optional<web::Encoding> encoding;
  } cases[] = {
      {"application/grpc-web", web::Encoding::binary},
      {"application/grpc-web+proto", web::Encoding::binary},
      {"Application/GRPC-Web+proto; charset=utf-8", web::Encoding::binary},
      {"application/grpc-web-text", web::Encoding::text},
      {"application/grpc-web-text+proto", web::Encoding::text},
      {"application/grpc", std::nullopt},
      {"application/grpc-web+json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(web::encoding_of(c.type), c.encoding) << c.type;
}

TEST(GrpcWebCodec, RequestBodies) {
  const std::string frame("\x00\x00\x00\x00\x02\x08\x01", 7);
  const std::string trailer("\x80\x00\x00\x00\x00", 5);
  const struct {
    std::string body;
    web::Encoding encoding;
    std::optional<std::string> message;  // nothing: refused
  } cases[] = {
      {frame, web::Encoding::binary, std::string("\x08\x01", 2)},
      {trailer + frame, web::Encoding::binary, std::string("\x08\x01", 2)},
      {std::string("\x00\x00\x00\x00\x00", 5), web::Encoding::binary, std::string()},
      {"", web::Encoding::binary, std::nullopt},
      {frame.substr(0, 6), web::Encoding::binary, std::nullopt},
      {frame.substr(0, 3), web::Encoding::binary, std::nullopt},
      {std::string("\x01\x00\x00\x00\x00", 5), web::Encoding::binary, std::nullopt},  // compressed
      {web::base64_encode(frame), web::Encoding::text, std::string("\x08\x01", 2)},
      {web::base64_encode(trailer) + web::base64_encode(frame), web::Encoding::text, std::string("\x08\x01", 2)},
      {"AAAA*AAC", web::Encoding::text, std::nullopt},
      {"AAAAAAI", web::Encoding::text, std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = web::decode_request(c.body, c.encoding);
    ASSERT_EQ(decoded.ok(), c.message.has_value()) << testing::PrintToString(c.body);
    if (c.message) EXPECT_EQ(decoded.value(), *c.message);
  }
}

TEST(GrpcWebCodec, ResponseFrames) {
  EXPECT_EQ(web::data_frame("\x08\x01", web::Encoding::binary), std::string("\x00\x00\x00\x00\x02\x08\x01", 7));
  EXPECT_EQ(web::trailer_frame({vorlo::StatusCode::ok, ""}, web::Encoding::binary),
            std::string("\x80\x00\x00\x00\x0f", 5) + "grpc-status:0\r\n");
  EXPECT_EQ(web::trailer_frame({vorlo::StatusCode::not_found, "session \"x\" 100%\n"}, web::Encoding::binary)
                .substr(5),
            "grpc-status:5\r\ngrpc-message:session \"x\" 100%25%0A\r\n");
  EXPECT_EQ(web::data_frame("\x08\x01", web::Encoding::text), "AAAAAAIIAQ==");
}

TEST(GrpcWebCodec, Base64RoundTrip) {
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\xff\x00\x80", 3)}) {
    auto back = web::base64_decode(web::base64_encode(bytes));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), bytes);
  }
  EXPECT_EQ(web::base64_encode("foobar"), "Zm9vYmFy");
}

}  // namespace
