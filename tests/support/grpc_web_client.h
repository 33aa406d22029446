#pragma once
// gRPC-Web on a plain HTTP/1.1 socket, as a browser speaks it: one POST per
// call, a chunked answer of length-prefixed frames, the status in a trailer
// frame (or in the headers when no message came first).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/support/viewer_stream_events.h"

namespace vorlo::testing {

// Reads one gRPC-Web answer from the bytes of its HTTP/1.1 response as they come.
class WebResponseParser {
 public:
  // Takes more bytes; calls `on_message` with each message. False once the
  // answer is complete (then `code` and `message` hold its status).
  bool feed(std::string_view bytes, const std::function<void(std::string_view)>& on_message);

  int code = -1;
  std::string message;

 private:
  bool parse_head();
  void parse_chunks();
  void take_frames(const std::function<void(std::string_view)>& on_message);
  void end(int status_code, std::string status_message);

  std::string received_;
  std::string body_;  // de-chunked body bytes not yet taken as frames
  bool head_done_ = false;
  bool last_chunk_seen_ = false;
  bool done_ = false;
};

struct WebAnswer {
  int code = -1;        // the gRPC status code; -1 when the exchange itself failed
  std::string message;  // the status message, or what went wrong
  std::string body;     // the response message when the code is 0
};

// The request of a call: headers, metadata and one message frame.
std::string web_request(boost::asio::ip::tcp::endpoint server, const std::string& path,
                        const std::string& message, const MetadataPairs& metadata);

// One unary call, blocking, on a connection of its own.
WebAnswer call_unary_web(boost::asio::ip::tcp::endpoint server, const std::string& path,
                         const std::string& request, const MetadataPairs& metadata = {});

// One RemoteViewer/Connect stream on `io`. It keeps itself alive until it is over.
class WebViewerStream : public std::enable_shared_from_this<WebViewerStream> {
 public:
  static std::shared_ptr<WebViewerStream> start(boost::asio::io_context& io,
                                                boost::asio::ip::tcp::endpoint server,
                                                const MetadataPairs& metadata, ViewerStreamEvents events);

  // Closes the connection, as a closed browser tab does. Any thread.
  void cancel();

  WebViewerStream(boost::asio::io_context& io, ViewerStreamEvents events);

 private:
  void read_more();
  void end(int code, const std::string& message);

  boost::asio::ip::tcp::socket socket_;
  ViewerStreamEvents events_;
  std::string request_;
  std::string buffer_;
  WebResponseParser parser_;
  bool ended_ = false;
};

}  // namespace vorlo::testing
