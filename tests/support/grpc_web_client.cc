/*
 * Speaks gRPC-Web over HTTP/1.1 on plain asio sockets. WebResponseParser takes an answer in
 * whatever pieces arrive: it parses the head, undoes chunked encoding, splits the body into
 * length-prefixed frames, passes data frames to a callback and ends on the trailer frame.
 * call_unary_web runs it synchronously on an io_context of its own, while WebViewerStream runs it
 * asynchronously and reports updates and a single end.
 */
#include "tests/support/grpc_web_client.h"

#include <cstdlib>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace vorlo::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// These are the gRPC status codes for internal and unavailable, used for failures found on the
// client side: a malformed answer or a socket error.
constexpr int kInternal = 13;
constexpr int kUnavailable = 14;
constexpr std::size_t kReadSize = 16384;

// The value of header `name` in an HTTP head whose lines start with "\r\n"
// (the server writes lower-case names).
std::string header_value(std::string_view head, std::string_view name) {
  // The leading "\r\n" makes the name match only at a line start; for a head "HTTP/1.1 200
  // OK\r\ngrpc-status: 5\r\n" the value of grpc-status is "5".
  const std::string key = "\r\n" + std::string(name) + ":";
  const auto at = head.find(key);
  if (at == std::string_view::npos) return {};
  auto value = head.substr(at + key.size());
  value = value.substr(0, value.find("\r\n"));
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return std::string(value);
}

// Undoes the "%XX" escapes of grpc-message.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" needs two characters after it; "a%20b" becomes "a b", while a trailing "%4" is copied
    // as is.
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string frame(char flags, std::string_view message) {
  const auto size = static_cast<std::uint32_t>(message.size());
  // One flag byte comes first, then the length as four big-endian bytes: a 3-byte message gets the
  // prefix 00 00 00 00 03.
  std::string out{flags, static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                  static_cast<char>(size >> 8), static_cast<char>(size)};
  out.append(message);
  return out;
}

}  // namespace

bool WebResponseParser::feed(std::string_view bytes, const std::function<void(std::string_view)>& on_message) {
  received_.append(bytes);
  if (!head_done_ && !parse_head()) return !done_;
  parse_chunks();
  take_frames(on_message);
  // end keeps the first status, so this only takes effect when no trailer frame came before the
  // zero-size chunk.
  if (last_chunk_seen_) end(kInternal, "answer ended without a status");
  return !done_;
}

// False while the head is incomplete, or when it ended the answer.
bool WebResponseParser::parse_head() {
  const auto end_of_head = received_.find("\r\n\r\n");
  if (end_of_head == std::string::npos) return false;
  // The head keeps its last "\r\n" so header_value finds the end of the final line; the erase also
  // drops the blank line, leaving the first chunk-size line.
  const std::string head = received_.substr(0, end_of_head + 2);
  received_.erase(0, end_of_head + 4);
  head_done_ = true;
  if (head.rfind("HTTP/1.1 200", 0) != 0) {
    end(kInternal, head.substr(0, head.find("\r\n")));
    return false;
  }
  // Trailers-only: the call ended before any message.
  if (const auto status = header_value(head, "grpc-status"); !status.empty()) {
    end(std::atoi(status.c_str()), percent_decode(header_value(head, "grpc-message")));
    return false;
  }
  return true;
}

void WebResponseParser::parse_chunks() {
  std::size_t at = 0;
  for (;;) {
    const auto line_end = received_.find("\r\n", at);
    if (line_end == std::string::npos) break;
    // The size line is hexadecimal, so "1a\r\n" gives 26; parsing stops at the first non-hex
    // character.
    const std::size_t size = std::strtoul(received_.c_str() + at, nullptr, 16);
    if (size == 0) {
      // The last chunk: the trailer frame came before it, if at all.
      last_chunk_seen_ = true;
      break;
    }
    // A chunk is taken only once its data and closing "\r\n" have all arrived; otherwise the loop
    // stops and the partial chunk waits for the next feed.
    if (received_.size() < line_end + 2 + size + 2) break;
    body_.append(received_, line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
  received_.erase(0, at);
}

void WebResponseParser::take_frames(const std::function<void(std::string_view)>& on_message) {
  std::size_t at = 0;
  // Each frame has a 5-byte prefix, a flag byte and a big-endian length, so length bytes 00 00 01
  // 02 give 258.
  while (body_.size() - at >= 5) {
    const auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(body_[at + i])); };
    const std::uint32_t length = (byte(1) << 24) | (byte(2) << 16) | (byte(3) << 8) | byte(4);
    if (body_.size() - at - 5 < length) break;
    const std::string_view payload(body_.data() + at + 5, length);
    // A set top bit marks the trailer frame, whose header lines lack a leading "\r\n"; prepending
    // one lets header_value match the first line.
    if (byte(0) & 0x80) {
      const std::string trailers = "\r\n" + std::string(payload);
      end(std::atoi(header_value(trailers, "grpc-status").c_str()),
          percent_decode(header_value(trailers, "grpc-message")));
    } else if (!done_) {
      on_message(payload);
    }
    at += 5 + length;
  }
  body_.erase(0, at);
}

void WebResponseParser::end(int status_code, std::string status_message) {
  if (done_) return;
  done_ = true;
  code = status_code;
  message = std::move(status_message);
}

std::string web_request(tcp::endpoint server, const std::string& path, const std::string& message,
                        const MetadataPairs& metadata) {
  const std::string body = frame(0, message);
  std::string request = "POST " + path + " HTTP/1.1\r\nhost: " + server.address().to_string() + ":" +
                        std::to_string(server.port()) +
                        "\r\ncontent-type: application/grpc-web+proto\r\nx-grpc-web: 1\r\n";
  for (const auto& [key, value] : metadata) request += key + ": " + value + "\r\n";
  request += "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return request;
}

WebAnswer call_unary_web(tcp::endpoint server, const std::string& path, const std::string& request,
                         const MetadataPairs& metadata) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(server, ec);
  if (!ec) asio::write(socket, asio::buffer(web_request(server, path, request, metadata)), ec);
  if (ec) return {-1, ec.message(), {}};
  WebAnswer answer;
  WebResponseParser parser;
  char buffer[kReadSize];
  for (;;) {
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec) return {-1, ec.message(), {}};
    // The body keeps only the last data message; reading stops once the parser has a status, and a
    // connection closed before that gives -1 through read_some's error.
    if (!parser.feed({buffer, n}, [&answer](std::string_view message) { answer.body = message; })) break;
  }
  answer.code = parser.code;
  answer.message = parser.message;
  return answer;
}

WebViewerStream::WebViewerStream(asio::io_context& io, ViewerStreamEvents events)
    : socket_(io), events_(std::move(events)) {}

std::shared_ptr<WebViewerStream> WebViewerStream::start(asio::io_context& io, tcp::endpoint server,
                                                        const MetadataPairs& metadata,
                                                        ViewerStreamEvents events) {
  auto stream = std::make_shared<WebViewerStream>(io, std::move(events));
  stream->request_ = web_request(server, kConnectPath, proto::grpc::ViewerConnectRequest().SerializeAsString(),
                                 metadata);
  // start returns at once, and the handlers run on the given io_context. Each handler holds the
  // shared pointer, which keeps the stream alive until its chain of handlers ends.
  stream->socket_.async_connect(server, [stream](boost::system::error_code ec) {
    if (ec) return stream->end(kUnavailable, ec.message());
    stream->socket_.set_option(tcp::no_delay(true), ec);
    asio::async_write(stream->socket_, asio::buffer(stream->request_),
                      [stream](boost::system::error_code ec, std::size_t) {
                        if (ec) return stream->end(kUnavailable, ec.message());
                        stream->read_more();
                      });
  });
  return stream;
}

void WebViewerStream::cancel() {
  // The close runs on the socket's executor, the same one the handlers use; a pending operation
  // then fails and reports the end through end.
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->socket_.close(ignored);
  });
}

void WebViewerStream::read_more() {
  buffer_.resize(kReadSize);
  socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](boost::system::error_code ec,
                                                                            std::size_t n) {
    if (ec) return self->end(kUnavailable, ec.message());
    const bool more = self->parser_.feed({self->buffer_.data(), n}, [&self](std::string_view message) {
      proto::grpc::ViewerUpdate update;
      if (update.ParseFromArray(message.data(), static_cast<int>(message.size()))) self->events_.on_update(update);
    });
    if (more) return self->read_more();
    self->end(self->parser_.code, self->parser_.message);
  });
}

void WebViewerStream::end(int code, const std::string& message) {
  // on_end is called at most once, whichever of connect, write, read or the parser ends the stream
  // first.
  if (ended_) return;
  ended_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
  events_.on_end(code, message);
}

}  // namespace vorlo::testing
