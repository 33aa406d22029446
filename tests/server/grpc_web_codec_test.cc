/*
 * Checks the gRPC-Web wire handling from both sides: which content types pick the binary or base64
 * text encoding, how request bodies are unframed or refused with a status code, how grpc-timeout
 * headers parse, and how data and trailer frames are built. Each test runs a table of inputs
 * through one codec function and compares the result with the expected outcome.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include "net/rpc/grpc_timeout.h"
#include "net/rpc/grpc_web_codec.h"

namespace {

namespace web = vorlo::grpc_web;

// Matching ignores case and anything after a semicolon, so the mixed-case type with a charset
// still means binary; a +json suffix and plain application/grpc get no encoding.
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
  using vorlo::StatusCode;
  // Each frame is one flag byte, then a four-byte big-endian length, then that many message bytes;
  // here the length is 2 and the message is the last two bytes.
  const std::string frame("\x00\x00\x00\x00\x02\x08\x01", 7);
  const std::string trailer("\x80\x00\x00\x00\x00", 5);
  // Frame headers declaring the largest message taken and one byte more.
  const std::string largest("\x00\x00\x40\x00\x00", 5);
  // The length field of `largest` is 0x400000, which is 4194304, and this one is 4194305; the
  // message check at the end of the test states those same two numbers.
  const std::string too_large("\x00\x00\x40\x00\x01", 5);
  const struct {
    std::string body;
    web::Encoding encoding;
    // For a string outcome the body must decode to exactly those bytes; for a code it must be
    // refused with that code.
    std::variant<std::string, StatusCode> outcome;  // the message, or the refusal's code
  } cases[] = {
      {frame, web::Encoding::binary, std::string("\x08\x01", 2)},
      {frame + trailer, web::Encoding::binary, std::string("\x08\x01", 2)},
      {std::string("\x00\x00\x00\x00\x00", 5), web::Encoding::binary, std::string()},
      {"", web::Encoding::binary, StatusCode::internal},
      {frame.substr(0, 6), web::Encoding::binary, StatusCode::internal},
      {frame.substr(0, 3), web::Encoding::binary, StatusCode::internal},
      {std::string("\x01\x00\x00\x00\x00", 5), web::Encoding::binary, StatusCode::internal},  // compressed
      // Only 0 and 1 are request frame flags: no trailers, no reserved bits.
      {trailer + frame, web::Encoding::binary, StatusCode::internal},
      {std::string("\x02\x00\x00\x00\x00", 5), web::Encoding::binary, StatusCode::internal},
      {std::string("\xff\x00\x00\x00\x00", 5), web::Encoding::binary, StatusCode::internal},
      {largest + "\x08", web::Encoding::binary, StatusCode::internal},  // taken, but truncated
      {too_large + "\x08", web::Encoding::binary, StatusCode::resource_exhausted},
      {web::base64_encode(too_large), web::Encoding::text, StatusCode::resource_exhausted},
      {web::base64_encode(frame), web::Encoding::text, std::string("\x08\x01", 2)},
      {web::base64_encode(frame) + web::base64_encode(trailer), web::Encoding::text, std::string("\x08\x01", 2)},
      {web::base64_encode(trailer) + web::base64_encode(frame), web::Encoding::text, StatusCode::internal},
      {"AAAA*AAC", web::Encoding::text, StatusCode::internal},
      {"AAAAAAI", web::Encoding::text, StatusCode::internal},
  };
  for (const auto& c : cases) {
    auto decoded = web::decode_request(c.body, c.encoding);
    const auto* message = std::get_if<std::string>(&c.outcome);
    // Success must match the kind of outcome the case expects before its value or code is
    // compared, so a wrong kind of result stops the case here.
    ASSERT_EQ(decoded.ok(), message != nullptr) << testing::PrintToString(c.body);
    if (message) {
      EXPECT_EQ(decoded.value(), *message);
    } else {
      EXPECT_EQ(decoded.error().code, std::get<StatusCode>(c.outcome)) << testing::PrintToString(c.body);
    }
  }
  // Besides the code, the oversized refusal has to say both the declared size and the limit.
  EXPECT_EQ(web::decode_request(too_large, web::Encoding::binary).error().message,
            "Received message larger than max (4194305 vs. 4194304)");
}

// A timeout is one to eight digits followed by a case-sensitive unit letter; leading zeros count
// as digits, and anything too large is capped at 100 years of hours rather than refused.
TEST(GrpcWebCodec, GrpcTimeouts) {
  using std::chrono::nanoseconds;
  const struct {
    const char* text;
    std::optional<nanoseconds> timeout;
  } cases[] = {
      {"2S", std::chrono::seconds(2)},
      {"1H", std::chrono::hours(1)},
      {"3M", std::chrono::minutes(3)},
      {"250m", std::chrono::milliseconds(250)},
      {"7u", std::chrono::microseconds(7)},
      {"99999999n", nanoseconds(99999999)},
      {"00000005S", std::chrono::seconds(5)},
      {"99999999H", std::chrono::hours(24 * 365 * 100)},  // saturates
      {"123456789S", std::nullopt},                        // nine digits
      {"S", std::nullopt},
      {"5", std::nullopt},
      {"5s", std::nullopt},
      {"-5S", std::nullopt},
      {" 5S", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vorlo::parse_grpc_timeout(c.text), c.timeout) << c.text;
}

TEST(GrpcWebCodec, ResponseFrames) {
  EXPECT_EQ(web::data_frame("\x08\x01", web::Encoding::binary), std::string("\x00\x00\x00\x00\x02\x08\x01", 7));
  // The trailer flag byte is 0x80, and its length 0x0f is 15, the size of "grpc-status:0\r\n";
  // grpc-message is left out when the message is empty.
  EXPECT_EQ(web::trailer_frame({vorlo::StatusCode::ok, ""}, web::Encoding::binary),
            std::string("\x80\x00\x00\x00\x0f", 5) + "grpc-status:0\r\n");
  // In grpc-message the percent sign becomes %25 and the newline %0A, while quotes and spaces stay
  // as they are.
  EXPECT_EQ(web::trailer_frame({vorlo::StatusCode::not_found, "session \"x\" 100%\n"}, web::Encoding::binary)
                .substr(5),
            "grpc-status:5\r\ngrpc-message:session \"x\" 100%25%0A\r\n");
  // Text encoding base64-encodes the whole seven-byte frame, which gives twelve characters with
  // padding.
  EXPECT_EQ(web::data_frame("\x08\x01", web::Encoding::text), "AAAAAAIIAQ==");
}

// Round trips cover zero, one, two and three bytes, so every padding length and a pair of high
// bytes are exercised.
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
