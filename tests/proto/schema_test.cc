/*
 * Pins down the protobuf wire bytes of the service's messages, and how decode_message accepts or
 * rejects input. Byte-exact checks cover oneofs, proto3 defaults, packed floats and ten-byte
 * negative varints. Other tests cover the collapsing log route for protobuf's own errors, the text
 * forms from render and quoted_debug, set_status's handling of connected_since, and the equality
 * and hashing that let descriptors serve as set keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "common/log_repeats.h"
#include "proto/decode.h"
#include "proto/keys.h"
#include "proto/protobuf_log.h"
#include "proto/render.h"

namespace {

using namespace proto::grpc;
namespace analysis = proto::audio::analysis;

std::string bytes_of(const google::protobuf::MessageLite& m) { return m.SerializeAsString(); }

AudioInputDescriptor input(std::string backend, std::string device, std::string host) {
  AudioInputDescriptor d;
  d.set_backend(backend);
  d.set_device(device);
  d.set_host(host);
  return d;
}

// A set oneof member is written even when empty: key 0x0A (field 1, length-delimited) with length
// 0. A message with nothing set writes no bytes.
TEST(WireBytes, ViewerUpdateOneofEdgeCases) {
  ViewerUpdate beat;
  beat.mutable_heartbeat()->set_seq(0);
  EXPECT_EQ(bytes_of(beat), std::string("\x0a\x00", 2));
  ViewerUpdate decoded;
  ASSERT_TRUE(decoded.ParseFromString(bytes_of(beat)));
  EXPECT_EQ(decoded.update_case(), ViewerUpdate::kHeartbeat);
  EXPECT_EQ(decoded.heartbeat().seq(), 0u);

  EXPECT_EQ(bytes_of(ViewerUpdate()), "");

  ViewerUpdate result;
  result.mutable_analysis_result();
  // 0xA2 0x06 is the two-byte key for field 100, length-delimited, here with length 0.
  EXPECT_EQ(bytes_of(result), std::string("\xa2\x06\x00", 3));
}

// CONNECTED is the enum's zero value, so proto3 omits it; DISCONNECTED writes key 0x58 (field 11,
// varint) and the value 1.
TEST(WireBytes, InstanceStatusDefaultIsNotWritten) {
  InstanceInfo info;
  info.set_status(CONNECTED);
  EXPECT_EQ(bytes_of(info), "");
  info.set_status(DISCONNECTED);
  EXPECT_EQ(bytes_of(info), std::string("\x58\x01", 2));
}

TEST(WireBytes, SpectralResultLayout) {
  analysis::AudioAnalysisResult r;
  r.set_window_size(2048);
  auto* s = r.mutable_spectral();
  s->set_num_bands(24);
  for (int i = 0; i < 24; ++i) s->add_bands(0.5f);
  const std::string inner = bytes_of(*s);
  // num_bands, no peak (0.0), then packed bands: key 0x52, length 96.
  EXPECT_EQ(inner.substr(0, 4), std::string("\x08\x18\x52\x60", 4));
  EXPECT_EQ(inner.size(), 4u + 96u);
  // Floats are little-endian IEEE 754: 0.5f is 0x3F000000, written low byte first.
  EXPECT_EQ(inner.substr(4, 4), std::string("\x00\x00\x00\x3f", 4));
  // window_size 2048 is field 2 as the varint 0x80 0x10, followed by the spectral member's key for
  // field 100.
  EXPECT_EQ(bytes_of(r).substr(0, 5), std::string("\x10\x80\x10\xa2\x06", 5));

  analysis::AudioAnalysisResult bpm;
  bpm.mutable_bpm()->set_bpm(120.0f);
  // bpm is field 101 (key 0xAA 0x06) of length 5: key 0x0D (field 1, fixed32) and then 120.0f.
  EXPECT_EQ(bytes_of(bpm), std::string("\xaa\x06\x05\x0d\x00\x00\xf0\x42", 8));
}

TEST(WireBytes, AnalyzerOneofDecoding) {
  analysis::AudioAnalyzer a;
  ASSERT_TRUE(a.ParseFromString(""));
  EXPECT_EQ(a.analyzer_case(), analysis::AudioAnalyzer::ANALYZER_NOT_SET);
  ASSERT_TRUE(a.ParseFromString(std::string("\x0a\x00", 2)));
  EXPECT_EQ(a.analyzer_case(), analysis::AudioAnalyzer::kSpectral);
  EXPECT_FALSE(a.spectral().has_config());
  // Field 2 selects bpm, and its content 0x0A 0x00 sets an empty config.
  ASSERT_TRUE(a.ParseFromString(std::string("\x12\x02\x0a\x00", 4)));
  EXPECT_EQ(a.analyzer_case(), analysis::AudioAnalyzer::kBpm);
  EXPECT_TRUE(a.bpm().has_config());
  // A known field with the wrong wire type is malformed, at any depth.
  EXPECT_FALSE(vorlo::decode_message(std::string("\x08\x01", 2), a));
  AddAudioAnalyzerRequest req;
  // Inside field 1, key 0x10 is a known field 2 sent as a varint, a wrong wire type; key 0x18 is
  // an unknown field 3, which is skipped.
  EXPECT_FALSE(vorlo::decode_message(std::string("\x0a\x02\x10\x01", 4), req));
  EXPECT_TRUE(vorlo::decode_message(std::string("\x0a\x02\x18\x01", 4), req));  // unknown tag 3
}

// Negative int32 values are sign-extended to 64 bits on the wire, so -2 takes a ten-byte varint
// after key 0x10 (field 2).
TEST(WireBytes, NegativePinAsTenByteVarint) {
  LightStrip strip;
  ASSERT_TRUE(strip.ParseFromString(
      std::string("\x10\xfe\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)));
  EXPECT_EQ(strip.pin(), -2);
}

TEST(WireBytes, MalformedRequestsFailToDecode) {
  SubscribeToAudioAnalyzerRequest req;
  const struct {
    std::string bytes;
    bool ok;
  } cases[] = {
      {std::string("\x0a\x05\x0a\x03", 4), false},                           // truncated
      {std::string("\x0a\x03\x0a\x01\xff", 5), false},                      // invalid UTF-8
      {std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11), false},  // bad varint
      {std::string("\x08\x01", 2), false},                                   // wrong wire type
      {std::string("\xf8\x01\x07", 3), true},                                // unknown field skipped
      {"", true},
  };
  // The same request object is reused, so each case depends only on decode_message's return value.
  for (const auto& c : cases) EXPECT_EQ(vorlo::decode_message(c.bytes, req), c.ok);
}

// protobuf's own complaint about a request goes through the collapsing log.
TEST(ProtobufLog, InvalidUtf8LinesCollapse) {
  // Routing must be set up before decoding so that protobuf's errors reach the collapsing log;
  // flushing emits the pending repeat count.
  vorlo::route_protobuf_logs();
  SubscribeToAudioAnalyzerRequest req;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) vorlo::decode_message(std::string("\x0a\x03\x0a\x01\xff", 5), req);
  vorlo::flush_collapsed_logs();
  const std::string logged = testing::internal::GetCapturedStderr();
  const std::string first = logged.substr(0, logged.find('\n'));
  EXPECT_EQ(first.rfind("[libprotobuf ERROR ", 0), 0u) << logged;
  EXPECT_NE(first.find("] String field 'proto.grpc.InstanceId.id' contains invalid UTF-8 data"),
            std::string::npos) << logged;
  // Three identical errors appear as the first line once, then a single line counting the two
  // repeats.
  EXPECT_EQ(logged, first + "\n" + first + " repeated 2 times\n");
}

TEST(Render, IdsAndDescriptors) {
  InstanceId id;
  id.set_id("7");
  SessionToken token;
  token.set_token("abcd");
  EXPECT_EQ(vorlo::render(id), "\"7\"");
  EXPECT_EQ(vorlo::render(token), "\"abcd\"");

  const auto in = input("b", "d", "h");
  // Input descriptors render as backend, host, device, a different order from the one in which
  // they were set.
  EXPECT_EQ(vorlo::render(in), "[INPUT,b,h,d]");

  AudioAnalyzerDescriptor analyzer;
  analyzer.set_name("spectral");
  EXPECT_EQ(vorlo::render(analyzer), "(None -> [ANALYZER,spectral])");
  *analyzer.mutable_input() = in;
  EXPECT_EQ(vorlo::render(analyzer),
            "(Some(AudioInputDescriptor { backend: \"b\", device: \"d\", host: \"h\" }) -> "
            "[ANALYZER,spectral])");

  AudioOutputDescriptor output;
  output.set_backend("cpal");
  output.set_device("default");
  output.set_host("ALSA");
  EXPECT_EQ(vorlo::render(output), "(None -> [OUTPUT,cpal,ALSA,default])");
}

TEST(Render, DebugStringEscapes) {
  EXPECT_EQ(vorlo::quoted_debug("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(vorlo::quoted_debug("t\tn\nr\r"), "\"t\\tn\\nr\\r\"");
  EXPECT_EQ(vorlo::quoted_debug(std::string("\x01\x1b\x7f", 3)), "\"\\u{1}\\u{1b}\\u{7f}\"");
  EXPECT_EQ(vorlo::quoted_debug("gr\xc3\xbc\xc3\x9f"), "\"gr\xc3\xbc\xc3\x9f\"");
}

// set_status stamps connected_since on a change to CONNECTED, keeps the stamp on a repeated
// CONNECTED, and clears it on disconnect.
TEST(SetStatus, ConnectedSinceFollowsTransitions) {
  InstanceInfo info;
  info.set_status(DISCONNECTED);
  vorlo::set_status(info, CONNECTED);
  ASSERT_TRUE(info.has_connected_since());
  EXPECT_EQ(info.status(), CONNECTED);
  const auto first = info.connected_since();
  // The lower bound only checks that a current wall-clock time was stored, not zero.
  EXPECT_GT(first.seconds(), 1600000000);

  vorlo::set_status(info, CONNECTED);
  EXPECT_EQ(info.connected_since().seconds(), first.seconds());
  EXPECT_EQ(info.connected_since().nanos(), first.nanos());

  vorlo::set_status(info, DISCONNECTED);
  EXPECT_FALSE(info.has_connected_since());
  EXPECT_EQ(info.status(), DISCONNECTED);
}

// Equality and hashing both see whether the optional input submessage is present, so unset, empty
// and filled inputs are three different keys.
TEST(Keys, NestedOptionalInputDistinguishesKeys) {
  AudioAnalyzerDescriptor without;
  without.set_name("SpectralAnalyzer");
  AudioAnalyzerDescriptor with_empty = without;
  with_empty.mutable_input();
  AudioAnalyzerDescriptor with_input = without;
  *with_input.mutable_input() = input("cpal", "default", "ALSA");

  EXPECT_FALSE(without == with_empty);
  EXPECT_FALSE(with_empty == with_input);
  EXPECT_TRUE(with_input == AudioAnalyzerDescriptor(with_input));
  std::unordered_set<AudioAnalyzerDescriptor> set{without, with_empty, with_input, with_input};
  // The duplicate with_input collapses, leaving three entries.
  EXPECT_EQ(set.size(), 3u);

  AudioOutputDescriptor out;
  out.set_device("default");
  AudioOutputDescriptor out_with_input = out;
  out_with_input.mutable_input();
  std::unordered_set<AudioOutputDescriptor> outs{out, out_with_input};
  EXPECT_EQ(outs.size(), 2u);

  // Every field counts: same texts in other fields are other keys.
  std::unordered_set<AudioInputDescriptor> inputs{input("a", "", ""), input("", "a", ""),
                                                  input("", "", "a")};
  EXPECT_EQ(inputs.size(), 3u);
}

}  // namespace
