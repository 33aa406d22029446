/*
 * Answers one request for the static file route. respond resolves and opens the file, evaluates
 * preconditions against validators taken from the open descriptor, picks the byte range, and only
 * then builds the answer; each failure on the way ends in an empty answer with its status. Every
 * answer carries Date and the request's keep-alive choice through answer, and full answers also
 * describe the file's type and validators. The opened file is moved into the body, so the bytes
 * sent are those of the descriptor that was checked.
 */
#include "net/frontend/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>

#include <boost/beast/http/empty_body.hpp>

#include "net/frontend/byte_range.h"
#include "net/frontend/content_type.h"
#include "net/frontend/file_range_body.h"
#include "net/frontend/http_date.h"
#include "net/frontend/preconditions.h"
#include "net/frontend/request_path.h"

namespace vorlo::frontend {
namespace {

namespace http = boost::beast::http;
using std::chrono::sys_seconds;

struct ServedFile {
  std::filesystem::path path;
  boost::beast::file file;
  std::uint64_t size = 0;
  Validators validators;
};

std::string entity_tag(const struct stat& info) {
  const long long nanoseconds =
      static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec;
  char tag[64];
  // The tag joins the modification time in nanoseconds and the size, both in hex: a time of 1 s
  // and 0 ns with size 16 gives "3b9aca00-10" in quotes, so a change within the same second still
  // changes the tag.
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", nanoseconds,
                static_cast<unsigned long long>(info.st_size));
  return tag;
}

// Size and dates come from the opened descriptor, so they describe exactly
// the bytes that are sent. O_NONBLOCK keeps a FIFO swapped in after the path
// check from stalling the thread; the regular-file check then refuses it.
std::optional<ServedFile> open_served_file(std::filesystem::path path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  ServedFile served{std::move(path), {}, 0, {}};
  // The descriptor goes into the file before any check, so returning early below still closes it
  // through the file's destructor.
  served.file.native_handle(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  served.size = static_cast<std::uint64_t>(info.st_size);
  // Last-Modified keeps whole seconds only, matching the precision of HTTP dates.
  served.validators = {entity_tag(info), sys_seconds(std::chrono::seconds(info.st_mtim.tv_sec))};
  return served;
}

sys_seconds now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

template <class Body>
http::response<Body> answer(const Request& request, http::status status) {
  http::response<Body> response(status, request.version());
  response.set(http::field::date, format_http_date(now()));
  response.keep_alive(request.keep_alive());
  return response;
}

// An answer without content.
http::response<http::empty_body> empty_answer(const Request& request, http::status status) {
  auto response = answer<http::empty_body>(request, status);
  // A 304 keeps no Content-Length, since there it would stand for the file's size rather than
  // zero.
  if (status != http::status::not_modified) response.content_length(0);
  return response;
}

void set_validators(http::response_header<>& header, const Validators& validators) {
  header.set(http::field::etag, validators.etag);
  header.set(http::field::last_modified, format_http_date(validators.last_modified));
}

void describe(http::response_header<>& header, const ServedFile& served) {
  set_validators(header, served.validators);
  header.set(http::field::content_type, content_type_for(served.path));
  header.set(http::field::accept_ranges, "bytes");
}

RangeRequest requested_range(const Request& request, const ServedFile& served) {
  const auto range = request.find(http::field::range);
  // Only GET honours Range; HEAD and a failed If-Range both get the whole file.
  if (request.method() != http::verb::get || range == request.end() ||
      !if_range_holds(request, served.validators)) {
    return WholeFile{};
  }
  return parse_range(std::string_view(range->value().data(), range->value().size()), served.size);
}

}  // namespace

http::message_generator respond(const Request& request, const std::filesystem::path& root) {
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    auto response = empty_answer(request, http::status::method_not_allowed);
    response.set(http::field::allow, "GET, HEAD");
    return response;
  }

  const auto path = resolve_request_path(
      std::string_view(request.target().data(), request.target().size()), root);
  auto served = path ? open_served_file(*path) : std::nullopt;
  if (!served) return empty_answer(request, http::status::not_found);

  // Preconditions come before Range, so a 304 or 412 never carries a partial answer.
  switch (evaluate_preconditions(request, served->validators, now())) {
    case Precondition::kNotModified: {
      auto response = empty_answer(request, http::status::not_modified);
      set_validators(response, served->validators);
      return response;
    }
    case Precondition::kFailed:
      return empty_answer(request, http::status::precondition_failed);
    case Precondition::kProceed:
      break;
  }

  const RangeRequest range = requested_range(request, *served);
  if (std::holds_alternative<UnsatisfiableRange>(range)) {
    auto response = empty_answer(request, http::status::range_not_satisfiable);
    response.set(http::field::content_range, "bytes */" + std::to_string(served->size));
    return response;
  }

  if (request.method() == http::verb::head) {
    auto response = answer<http::empty_body>(request, http::status::ok);
    describe(response, *served);
    // HEAD reports the whole file's length, never a range.
    response.content_length(served->size);
    return response;
  }

  const auto* part = std::get_if<ByteRange>(&range);
  auto response =
      answer<FileRangeBody>(request, part ? http::status::partial_content : http::status::ok);
  describe(response, *served);
  if (part) {
    // The last byte is inclusive: first 10 and length 5 of a 100-byte file give "bytes 10-14/100".
    response.set(http::field::content_range,
                 "bytes " + std::to_string(part->first) + "-" +
                     std::to_string(part->first + part->length - 1) + "/" +
                     std::to_string(served->size));
  }
  response.body() = {std::move(served->file), part ? part->first : 0,
                     part ? part->length : served->size};
  response.prepare_payload();
  return response;
}

}  // namespace vorlo::frontend
