/*
 * Reads the optional Server() keywords into Config. max_sessions and max_viewers take None or a
 * non-negative int within size_t; viewer_timeout takes a non-negative int within 64 bits. Each
 * value goes through read_count, which sets the Python error and reports failure on a bad value.
 */
#include "src/server_options.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace vorlo {
namespace {

// A whole number from 0 to `max`; bool is refused, since True as a limit is
// surely a mistake.
std::optional<unsigned long long> read_count(PyObject* value, const char* name, const char* expected,
                                            unsigned long long max) {
  // bool is a subclass of int, so it must be refused explicitly.
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "Server() argument '%s' must be %s, not %s", name, expected,
                 Py_TYPE(value)->tp_name);
    return std::nullopt;
  }
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (small == -1 && PyErr_Occurred()) return std::nullopt;
  // overflow is -1 below the long long range, +1 above it and 0 inside it. So -5 fails through
  // `small`, and -2**70 fails through `overflow`.
  if (overflow < 0 || (overflow == 0 && small < 0)) {
    PyErr_Format(PyExc_ValueError, "Server() argument '%s' must not be negative", name);
    return std::nullopt;
  }
  // Past the range of long long: up to 2**64 - 1 still fits.
  const unsigned long long count = overflow == 0 ? static_cast<unsigned long long>(small)
                                                 : PyLong_AsUnsignedLongLong(value);
  if (PyErr_Occurred() || count > max) {
    PyErr_Clear();
    PyErr_Format(PyExc_ValueError, "Server() argument '%s' is too large", name);
    return std::nullopt;
  }
  return count;
}

// An optional limit: None leaves it absent.
bool read_limit(PyObject* kwargs, const char* name, std::optional<std::size_t>& limit) {
  // The reference is borrowed. An absent key or None leaves the config's field as it was.
  PyObject* value = PyDict_GetItemString(kwargs, name);
  if (value == nullptr || value == Py_None) return true;
  const auto count = read_count(value, name, "int or None", std::numeric_limits<std::size_t>::max());
  if (!count) return false;
  limit = static_cast<std::size_t>(*count);
  return true;
}

}  // namespace

bool read_server_options(PyObject* kwargs, Config& config) {
  if (kwargs == nullptr) return true;
  if (!read_limit(kwargs, "max_sessions", config.start.max_sessions) ||
      !read_limit(kwargs, "max_viewers", config.start.max_viewers)) {
    return false;
  }
  // viewer_timeout has no None case: None fails read_count's type check with TypeError.
  if (PyObject* value = PyDict_GetItemString(kwargs, "viewer_timeout"); value != nullptr) {
    const auto seconds = read_count(value, "viewer_timeout", "int", std::numeric_limits<std::uint64_t>::max());
    if (!seconds) return false;
    config.start.viewer_timeout = *seconds;
  }
  return true;
}

}  // namespace vorlo
