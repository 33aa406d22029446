/*
 * Lets Beast stream one span of an open file. init seeks to the span's offset, and each get reads
 * up to one 16 KiB chunk into the writer's own buffer. The chunk is handed back with a flag saying
 * whether bytes remain, until the span's length is used up.
 */
#include "net/frontend/file_range_body.h"

#include <algorithm>

#include <boost/asio/error.hpp>

namespace vorlo::frontend {

void FileRangeBody::writer::init(boost::beast::error_code& ec) {
  // A seek error left in `ec` stops the write before any body byte goes out.
  body_.file.seek(body_.offset, ec);
}

boost::optional<std::pair<FileRangeBody::writer::const_buffers_type, bool>>
FileRangeBody::writer::get(boost::beast::error_code& ec) {
  if (remaining_ == 0) {
    ec = {};
    return boost::none;
  }
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, chunk_.size()));
  const std::size_t got = body_.file.read(chunk_.data(), wanted, ec);
  if (ec) return boost::none;
  if (got == 0) {
    // The file shrank after its length went out in the header.
    ec = boost::asio::error::eof;
    return boost::none;
  }
  remaining_ -= got;
  // The buffer aliases chunk_, which the next get overwrites; true tells Beast to call get again.
  return std::make_pair(boost::asio::const_buffer(chunk_.data(), got), remaining_ > 0);
}

}  // namespace vorlo::frontend
