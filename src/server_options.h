#pragma once
// The keyword arguments a host may pass to Server(): the limits of Config.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "src/config.h"

namespace vorlo {

// Fills `config` from `max_sessions`, `max_viewers` and `viewer_timeout` in
// `kwargs` (may be null); other arguments are ignored, as Server() always did.
// On a bad value sets TypeError or ValueError and returns false.
bool read_server_options(PyObject* kwargs, Config& config);

}  // namespace vorlo
