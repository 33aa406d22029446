// The Range header and the conditional headers against a file's size and
// validators: no input may crash them, a range served lies within the file,
// and a date read back is the date written.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/beast/http/fields.hpp>
#include <fuzzer/FuzzedDataProvider.h>

#include "net/frontend/byte_range.h"
#include "net/frontend/http_date.h"
#include "net/frontend/preconditions.h"

namespace {

namespace http = boost::beast::http;
using namespace vorlo::frontend;

constexpr http::field kConditionals[] = {http::field::if_match, http::field::if_none_match,
                                         http::field::if_modified_since, http::field::if_unmodified_since,
                                         http::field::if_range};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto file_size = input.ConsumeIntegral<std::uint64_t>() >> input.ConsumeIntegralInRange(0, 63);
  const Validators current{"\"5f-10\"", std::chrono::sys_seconds(std::chrono::seconds(1614834367))};

  http::fields request;
  for (const http::field name : kConditionals) {
    if (input.ConsumeBool()) request.insert(name, input.ConsumeRandomLengthString(64));
  }
  (void)evaluate_preconditions(request, current, std::chrono::sys_seconds(std::chrono::seconds(1700000000)));
  (void)if_range_holds(request, current);

  const std::string text = input.ConsumeRemainingBytesAsString();
  const RangeRequest range = parse_range(text, file_size);
  if (const auto* part = std::get_if<ByteRange>(&range)) {
    if (part->length == 0 || part->first >= file_size || part->length > file_size - part->first) std::abort();
  }
  if (const auto date = parse_http_date(text)) {
    if (parse_http_date(format_http_date(*date)) != date) std::abort();
  }
  return 0;
}
