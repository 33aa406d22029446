// The static file server over real loopback sockets, against a directory tree
// built for the test.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "net/frontend/frontend.h"

namespace vorlo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
namespace http = beast::http;
using asio::ip::tcp;
using Response = http::response<http::string_body>;

// 26 bytes, so ranges and lengths in the tests below can be checked by hand.
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
// Set as letters.txt's access and modification time in SetUpTestSuite; the next constant is how
// Last-Modified must render it.
constexpr time_t kLettersModified = 1614834367;
constexpr char kLettersModifiedText[] = "Thu, 04 Mar 2021 05:06:07 GMT";

// A plain blocking client: raw bytes out, parsed responses in.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
  }

  void send(std::string_view raw) { asio::write(socket_, asio::buffer(raw)); }
  void finish_sending() { socket_.shutdown(tcp::socket::shutdown_send); }

  // A HEAD response carries Content-Length with no body, so the parser is told to skip the body
  // instead of waiting for bytes that never come.
  Response receive(bool head_request = false) {
    http::response_parser<http::string_body> parser;
    parser.skip(head_request);
    // buffer_ outlives each call, so bytes of a later pipelined response read ahead here stay for
    // the next receive.
    http::read(socket_, buffer_, parser);
    return parser.release();
  }

  // True when the server closed the connection without sending anything more.
  bool closed_without_data() {
    // Bytes already buffered mean the server sent more than the responses read so far.
    if (buffer_.size() > 0) return false;
    char byte;
    boost::system::error_code ec;
    // Blocks until the server sends a byte or ends the connection; only an orderly close with
    // nothing sent gives eof.
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// Each header in headers must end with its own CRLF; the final CRLF here is the blank line that
// ends the head.
std::string request(std::string_view method, std::string_view target,
                    std::string_view headers = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" +
         std::string(headers) + "\r\n";
}

// Opens a fresh connection for each request, so the request line and head decide how the server
// answers.
Response round_trip(std::uint16_t port, std::string_view raw, bool head_request = false) {
  Client client(port);
  client.send(raw);
  return client.receive(head_request);
}

// Beast gives an empty value for a missing field, so tests can expect "" for an absent header.
std::string header(const Response& response, http::field name) {
  return std::string(response[name]);
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string.
fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "vorlo-frontend-XXXXXX").string();
  return fs::path(::mkdtemp(pattern.data()));
}

// Port 0 lets the system pick a free port; the bound endpoint reports the one chosen, and 0 is
// returned after a failed start.
std::uint16_t start_on_loopback(fs::path root) {
  auto bound = start_frontend({asio::ip::address_v4::loopback(), 0}, std::move(root));
  EXPECT_TRUE(bound.ok());
  return bound.ok() ? bound->port() : 0;
}

class StaticServer : public ::testing::Test {
 protected:
  // Builds one tree for the whole suite: site is the served root, while files beside it, a sibling
  // directory and symlinks pointing in and out test that nothing outside the root is served.
  static void SetUpTestSuite() {
    top_ = make_temp_dir();
    const fs::path site = top_ / "site";
    write_file(site / "index.html", "<h1>home</h1>");
    write_file(site / "sub" / "index.html", "<h1>sub</h1>");
    write_file(site / "sub" / "page.txt", "page");
    write_file(site / "a b.txt", "spaced");
    write_file(site / "letters.txt", kLetters);
    // Sets both access and modification times, so Last-Modified is a known value.
    const timespec modified[2] = {{kLettersModified, 0}, {kLettersModified, 0}};
    ::utimensat(AT_FDCWD, (site / "letters.txt").c_str(), modified, 0);
    // One file per extension case in NamesContentTypeByExtension, each with a one-byte body.
    for (const char* name : {"app.js", "lib.MJS", "style.css", "data.json", "app.js.map",
                             "logo.svg", "image.png", "photo.jpg", "favicon.ico", "module.wasm",
                             "font.woff2", "blob.xyz", "noextension"}) {
      write_file(site / "types" / name, "x");
    }
    // A directory without index.html, which must not be served.
    fs::create_directories(site / "empty");
    ::mkfifo((site / "fifo").c_str(), 0600);
    write_file(top_ / "secret.txt", "secret");
    // Its name starts with the root's own name, so keeping it out needs a check on whole path
    // components.
    write_file(top_ / "site-private" / "secret.txt", "private");
    // Symlink targets are relative to the link's directory: this one stays inside site, the next
    // three lead out of it.
    fs::create_symlink("sub/page.txt", site / "inside_link");
    fs::create_symlink("../secret.txt", site / "out_link");
    fs::create_symlink("../site-private/secret.txt", site / "sibling_link");
    fs::create_directory_symlink("../site-private", site / "out_dir");
    // One server serves every test in the suite.
    port_ = start_on_loopback(site);
  }

  // Removes the tree; the server started in SetUpTestSuite keeps running.
  static void TearDownTestSuite() { fs::remove_all(top_); }

  static std::uint16_t port() { return port_; }
  static const fs::path& top() { return top_; }

 private:
  static inline fs::path top_;
  static inline std::uint16_t port_ = 0;
};

TEST_F(StaticServer, ServesFilesAndDirectoryIndexes) {
  const struct {
    const char* target;
    const char* body;
  } cases[] = {
      {"/", "<h1>home</h1>"},
      {"/index.html", "<h1>home</h1>"},
      {"/sub", "<h1>sub</h1>"},
      {"/sub/", "<h1>sub</h1>"},
      {"/sub/page.txt", "page"},
      {"/sub/page.txt?x=1&next=../../secret.txt", "page"},
      {"//sub//page.txt", "page"},
      {"/a%20b.txt", "spaced"},
      {"/inside_link", "page"},
  };
  // The cases show the query string ignored, repeated slashes collapsed, %20 decoded, an inside
  // symlink followed, and a directory with or without a trailing slash served by its index.html.
  for (const auto& c : cases) {
    const Response response = round_trip(port(), request("GET", c.target));
    EXPECT_EQ(response.result(), http::status::ok) << c.target;
    EXPECT_EQ(response.body(), c.body) << c.target;
  }
}

TEST_F(StaticServer, AnswersNotFoundForMissingFilesAndEveryWayOut) {
  const std::string absolute_secret = (top() / "secret.txt").string();
  // Every way out of the root and every bad target ends in 404: dot segments even when they stay
  // inside, encoded dots, slashes and backslashes, encoded NUL, broken percent escapes, absolute
  // paths, outward symlinks, and a target without a leading slash.
  const std::string cases[] = {
      "/missing.html",
      "/sub/missing",
      "/empty",
      "/empty/",
      "/fifo",
      "/../secret.txt",
      "/sub/../../secret.txt",
      "/./index.html",
      "/%2e%2e/secret.txt",
      "/%2E%2E/secret.txt",
      "/.%2e/secret.txt",
      "/..%2fsecret.txt",
      "/sub%2f..%2f..%2fsecret.txt",
      "/..\\secret.txt",
      "/..%5csecret.txt",
      "/index.html%00",
      "/index.html%00.png",
      "/%zz",
      "/index.html%2",
      "/" + absolute_secret,
      "/%2f" + absolute_secret.substr(1),
      "/out_link",
      "/sibling_link",
      "/out_dir/secret.txt",
      "index.html",
  };
  for (const std::string& target : cases) {
    const Response response = round_trip(port(), request("GET", target));
    EXPECT_EQ(response.result(), http::status::not_found) << target;
    EXPECT_EQ(response.body(), "") << target;
  }
}

TEST_F(StaticServer, RefusesOtherMethods) {
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    const Response response = round_trip(port(), request(method, "/index.html"));
    EXPECT_EQ(response.result(), http::status::method_not_allowed) << method;
    // The 405 answer lists the methods that are served.
    EXPECT_EQ(header(response, http::field::allow), "GET, HEAD") << method;
  }
}

TEST_F(StaticServer, NamesContentTypeByExtension) {
  const struct {
    const char* file;
    const char* type;
  } cases[] = {
      {"app.js", "text/javascript; charset=utf-8"},
      {"lib.MJS", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"data.json", "application/json"},
      {"app.js.map", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"image.png", "image/png"},
      {"photo.jpg", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},
      {"module.wasm", "application/wasm"},
      {"font.woff2", "font/woff2"},
      {"blob.xyz", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  // The cases show the extension match ignores case (lib.MJS), only the last extension counts
  // (app.js.map), and an unknown or missing extension gets application/octet-stream.
  for (const auto& c : cases) {
    const Response response = round_trip(port(), request("GET", std::string("/types/") + c.file));
    EXPECT_EQ(header(response, http::field::content_type), c.type) << c.file;
  }
  // A directory answer takes its type from the index.html it serves.
  EXPECT_EQ(header(round_trip(port(), request("GET", "/")), http::field::content_type),
            "text/html; charset=utf-8");
}

TEST_F(StaticServer, GetAndHeadCarryLengthAndValidators) {
  for (const char* method : {"GET", "HEAD"}) {
    const bool head = std::string_view(method) == "HEAD";
    // HEAD must carry the same length and validators as GET with no body, so the parser is told
    // not to expect one.
    const Response response = round_trip(port(), request(method, "/letters.txt"), head);
    EXPECT_EQ(response.result(), http::status::ok) << method;
    EXPECT_EQ(header(response, http::field::content_length), "26") << method;
    EXPECT_EQ(header(response, http::field::last_modified), kLettersModifiedText) << method;
    EXPECT_EQ(header(response, http::field::accept_ranges), "bytes") << method;
    const std::string etag = header(response, http::field::etag);
    // Only the quoting is checked, since the tag's content depends on the server.
    EXPECT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
    EXPECT_EQ(response.body(), head ? "" : kLetters) << method;
  }
}

TEST_F(StaticServer, HonoursConditionalRequests) {
  // The ETag is fetched first because the test does not fix its value.
  const std::string etag =
      header(round_trip(port(), request("GET", "/letters.txt")), http::field::etag);
  const std::string earlier = "Wed, 03 Mar 2021 05:06:07 GMT";
  const std::string modified = kLettersModifiedText;
  // If-None-Match compares weakly and overrides If-Modified-Since; If-Match compares strongly (W/
  // fails) and overrides If-Unmodified-Since. A far-future or unparsable If-Modified-Since is
  // ignored, and a matching If-None-Match gives 304 even when If-Match also passes.
  const struct {
    std::string headers;
    http::status expected;
  } cases[] = {
      {"If-None-Match: " + etag, http::status::not_modified},
      {"If-None-Match: \"other\", " + etag, http::status::not_modified},
      {"If-None-Match: W/" + etag, http::status::not_modified},
      {"If-None-Match: *", http::status::not_modified},
      {"If-None-Match: \"other\"", http::status::ok},
      {"If-Modified-Since: " + modified, http::status::not_modified},
      {"If-Modified-Since: " + earlier, http::status::ok},
      {"If-Modified-Since: Sun, 01 Jan 2999 00:00:00 GMT", http::status::ok},
      {"If-Modified-Since: not a date", http::status::ok},
      {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified, http::status::ok},
      {"If-Match: " + etag, http::status::ok},
      {"If-Match: *", http::status::ok},
      {"If-Match: \"other\"", http::status::precondition_failed},
      {"If-Match: W/" + etag, http::status::precondition_failed},
      {"If-Unmodified-Since: " + modified, http::status::ok},
      {"If-Unmodified-Since: " + earlier, http::status::precondition_failed},
      {"If-Match: " + etag + "\r\nIf-Unmodified-Since: " + earlier, http::status::ok},
      {"If-Match: " + etag + "\r\nIf-None-Match: " + etag, http::status::not_modified},
  };
  for (const auto& c : cases) {
    // The trailing CRLF ends the last header line, as request expects.
    const Response response = round_trip(port(), request("GET", "/letters.txt", c.headers + "\r\n"));
    EXPECT_EQ(response.result(), c.expected) << c.headers;
    if (c.expected == http::status::not_modified) {
      // A 304 still carries the ETag and never a body.
      EXPECT_EQ(header(response, http::field::etag), etag) << c.headers;
      EXPECT_EQ(response.body(), "") << c.headers;
    }
  }
}

TEST_F(StaticServer, ServesSingleByteRanges) {
  const std::string etag =
      header(round_trip(port(), request("GET", "/letters.txt")), http::field::etag);
  const std::string whole = kLetters;
  const struct {
    std::string headers;
    http::status expected;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"Range: bytes=0-4", http::status::partial_content, "bytes 0-4/26", "abcde"},
      {"Range: bytes=20-", http::status::partial_content, "bytes 20-25/26", "uvwxyz"},
      {"Range: bytes=-3", http::status::partial_content, "bytes 23-25/26", "xyz"},
      {"Range: bytes=-100", http::status::partial_content, "bytes 0-25/26", whole},
      {"Range: bytes=10-1000", http::status::partial_content, "bytes 10-25/26", whole.substr(10)},
      {"Range: bytes=25-25", http::status::partial_content, "bytes 25-25/26", "z"},
      {"Range: bytes=26-", http::status::range_not_satisfiable, "bytes */26", ""},
      {"Range: bytes=-0", http::status::range_not_satisfiable, "bytes */26", ""},
      {"Range: bytes=0-1,5-6", http::status::ok, "", whole},
      {"Range: bytes=5-2", http::status::ok, "", whole},
      {"Range: bytes=x-", http::status::ok, "", whole},
      {"Range: bytes=99999999999999999999999-", http::status::ok, "", whole},
      {"Range: items=0-4", http::status::ok, "", whole},
      {"Range: bytes=0-4\r\nIf-Range: " + etag, http::status::partial_content, "bytes 0-4/26",
       "abcde"},
      {"Range: bytes=0-4\r\nIf-Range: \"stale\"", http::status::ok, "", whole},
      {"Range: bytes=0-4\r\nIf-Range: " + std::string(kLettersModifiedText),
       http::status::partial_content, "bytes 0-4/26", "abcde"},
      {"Range: bytes=0-4\r\nIf-Range: Wed, 03 Mar 2021 05:06:07 GMT", http::status::ok, "",
       whole},
  };
  for (const auto& c : cases) {
    const Response response = round_trip(port(), request("GET", "/letters.txt", c.headers + "\r\n"));
    EXPECT_EQ(response.result(), c.expected) << c.headers;
    // Answers without a Content-Range header compare equal to "" through header.
    EXPECT_EQ(header(response, http::field::content_range), c.content_range) << c.headers;
    EXPECT_EQ(response.body(), c.body) << c.headers;
  }
  // HEAD ignores Range and reports the full 26 bytes with 200.
  const Response head =
      round_trip(port(), request("HEAD", "/letters.txt", "Range: bytes=0-4\r\n"), true);
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(header(head, http::field::content_length), "26");
}

TEST_F(StaticServer, KeepsConnectionsAliveAndAnswersPipelinedRequests) {
  Client client(port());
  client.send(request("GET", "/"));
  EXPECT_EQ(client.receive().body(), "<h1>home</h1>");
  // The 3-byte body must be read past for the next request on this connection to parse.
  client.send("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\na=1");
  EXPECT_EQ(client.receive().result(), http::status::method_not_allowed);
  // Three pipelined requests in one write must be answered in order on the same connection.
  client.send(request("GET", "/sub/page.txt") + request("HEAD", "/") + request("GET", "/missing"));
  EXPECT_EQ(client.receive().body(), "page");
  // The second pipelined answer is for HEAD, so its body must be skipped.
  EXPECT_EQ(client.receive(true).result(), http::status::ok);
  EXPECT_EQ(client.receive().result(), http::status::not_found);
  // Connection: close makes the server answer once more and then close.
  client.send("GET /sub/page.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(client.receive().body(), "page");
  EXPECT_TRUE(client.closed_without_data());
}

TEST_F(StaticServer, ClosesAfterHttp10RequestWithoutKeepAlive) {
  Client client(port());
  // HTTP/1.0 without Keep-Alive closes after one answer.
  client.send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(client.receive().body(), "<h1>home</h1>");
  EXPECT_TRUE(client.closed_without_data());
}

TEST_F(StaticServer, AnswersBadInputAndCloses) {
  const struct {
    const char* name;
    std::string raw;
    http::status expected;
  } cases[] = {
      {"garbage request line", "HELLO\r\n\r\n", http::status::bad_request},
      {"malformed header", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", http::status::bad_request},
      {"oversized header block",
       "GET / HTTP/1.1\r\nHost: localhost\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n",
       http::status::request_header_fields_too_large},
      {"oversized body",
       "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\n" +
           std::string(100000, 'b'),
       http::status::payload_too_large},
  };
  // Every bad request gets its error answer, and then the connection is closed.
  for (const auto& c : cases) {
    Client client(port());
    client.send(c.raw);
    EXPECT_EQ(client.receive().result(), c.expected) << c.name;
    EXPECT_TRUE(client.closed_without_data()) << c.name;
  }
}

TEST_F(StaticServer, ClosesTruncatedRequestWithoutAnswer) {
  Client client(port());
  client.send("GET / HTTP/1.1\r\nHost: local");
  // With the write side shut, the unfinished head can never complete, so the server closes without
  // answering.
  client.finish_sending();
  EXPECT_TRUE(client.closed_without_data());
}

TEST_F(StaticServer, StalledClientDoesNotBlockOthers) {
  Client stalled(port());
  // This connection holds an unfinished head while other connections are served, then finishes it
  // and is answered.
  stalled.send("GET /sub/page.txt HTTP/1.1\r\nHo");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(round_trip(port(), request("GET", "/")).body(), "<h1>home</h1>");
  }
  stalled.send("st: localhost\r\n\r\n");
  EXPECT_EQ(stalled.receive().body(), "page");
}

// Restores the working directory when a test changed it.
class WorkingDirectory {
 public:
  // Saves the working directory at construction; the destructor goes back to it even when a check
  // fails.
  WorkingDirectory() : saved_(fs::current_path()) {}
  ~WorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// A relative root is resolved against the working directory at each request, not when the server
// starts.
TEST(StaticServerRoot, RelativeRootFollowsWorkingDirectoryAtRequestTime) {
  const fs::path top = make_temp_dir();
  for (const char* tree : {"one", "two"}) {
    write_file(top / tree / "www" / "build" / "index.html", tree);
    fs::create_directories(top / tree / "run" / "here");
  }
  const WorkingDirectory restore;
  // From top/tree/run/here, ../../www/build reaches top/tree/www/build, so each request serves
  // that tree's index.html.
  const std::uint16_t port = start_on_loopback("../../www/build");
  for (const char* tree : {"one", "two", "one"}) {
    fs::current_path(top / tree / "run" / "here");
    const Response response = round_trip(port, request("GET", "/"));
    EXPECT_EQ(response.result(), http::status::ok) << tree;
    EXPECT_EQ(response.body(), tree);
  }
  fs::current_path(top);
  // From top itself the relative root points above top, where no index exists, so the answer is
  // 404.
  EXPECT_EQ(round_trip(port, request("GET", "/")).result(), http::status::not_found);
  fs::remove_all(top);
}

TEST(StaticServerBinding, BindFailureIsReportedWithAddress) {
  asio::io_context io;
  // Holding an acceptor on a system-chosen port makes that port busy for the bind below.
  tcp::acceptor occupant(io, {asio::ip::address_v4::loopback(), 0});
  const tcp::endpoint taken = occupant.local_endpoint();
  const auto started = start_frontend(taken, "/nonexistent");
  ASSERT_FALSE(started.ok());
  // The error text names the address and port, then the system's message.
  EXPECT_EQ(started.error(),
            "error binding to 127.0.0.1:" + std::to_string(taken.port()) +
                ": Address already in use");
}

// Redirects standard error into a file while alive.
class StderrToFile {
 public:
  explicit StderrToFile(const fs::path& file)
      : file_(file), saved_(::dup(STDERR_FILENO)) {
    // Opens or truncates the capture file, puts it at descriptor 2, then closes the extra
    // descriptor.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // Reads the whole file again on each call, so polling sees the latest output.
  std::string text() const {
    std::ifstream in(file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path file_;
  int saved_;
};

// spawn_frontend returns no result, so a bind failure can only show as a line on standard error.
TEST(StaticServerBinding, SpawnedTaskLogsBindFailure) {
  asio::io_context io;
  tcp::acceptor occupant(io, {asio::ip::address_v4::loopback(), 0});
  const tcp::endpoint taken = occupant.local_endpoint();
  const fs::path top = make_temp_dir();
  const std::string expected = "error binding to 127.0.0.1:" + std::to_string(taken.port()) +
                               ": Address already in use\n";
  std::string logged;
  {
    // Its scope ends before the checks, so standard error is restored even when the line never
    // comes.
    const StderrToFile capture(top / "stderr");
    spawn_frontend(taken, top);
    // The task runs on the runtime; wait for its line, giving up after 10 s.
    for (int i = 0; i < 1000 && logged != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      logged = capture.text();
    }
  }
  // Exactly one line is expected: the bind error and nothing more.
  EXPECT_EQ(logged, expected);
  fs::remove_all(top);
}

}  // namespace
}  // namespace vorlo
