// The Python module `vorlo`: sum_as_string, Server, Analyzer, Parameterizer.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <new>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "common/log.h"
#include "common/watch.h"
#include "common/runtime.h"
#include "src/server_options.h"
#include "src/server_state.h"

namespace vorlo {
namespace {

// Raised for fatal errors of a call; derives from BaseException so ordinary
// `except Exception` handlers do not swallow it.
PyObject* panic_exception = nullptr;

// The server is shared so the serving coroutine can keep it alive on its own. The sender is the
// write end of the shutdown watch.
struct ServerHandle {
  std::shared_ptr<VorloServer> server;
  Watch<bool>::Sender shutdown_sender;
};

// The Server object of Server::new: a Config (the defaults, or the host's
// limits), a shutdown watch channel holding false, and the state around its
// receiver.
ServerHandle new_server(const Config& config) {
  // The watch starts at false; server_stop sends true.
  auto [sender, receiver] = Watch<bool>::create(false);
  return ServerHandle{std::make_shared<VorloServer>(VorloServer::new_with_shutdown(config, std::move(receiver))),
                      std::move(sender)};
}

// The handle is optional so the raw memory from tp_alloc can be constructed with placement new and
// destroyed explicitly in server_dealloc.
struct ServerObject {
  PyObject_HEAD
  std::optional<ServerHandle> handle;
};

struct EmptyObject {
  PyObject_HEAD
};

// Converts one argument of sum_as_string, naming it in the error.
bool to_u64(PyObject* value, const char* name, unsigned long long* out) {
  // PyNumber_Index accepts any object with __index__. Its own error is discarded and replaced by a
  // TypeError that names the argument.
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be interpreted as an integer", name,
                 Py_TYPE(value)->tp_name);
    return false;
  }
  *out = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // PyLong_AsUnsignedLongLong returns all ones both for 2**64 - 1 and on failure, so only a
  // pending error tells them apart. For example, b=-1 fails here.
  if (*out == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyObject *type, *message, *traceback;
    // The pending error is fetched so its message can be reused inside an OverflowError that names
    // the argument. All fetched references are then released.
    PyErr_Fetch(&type, &message, &traceback);
    PyObject* text = message ? PyObject_Str(message) : nullptr;
    PyErr_Format(PyExc_OverflowError, "argument '%s': %S", name, text ? text : Py_None);
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(message);
    Py_XDECREF(traceback);
    return false;
  }
  return true;
}

PyObject* sum_as_string(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"a", "b", nullptr};
  PyObject* a = nullptr;
  PyObject* b = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:sum_as_string", const_cast<char**>(keywords), &a, &b)) {
    return nullptr;
  }
  unsigned long long x = 0;
  unsigned long long y = 0;
  if (!to_u64(a, "a", &x) || !to_u64(b, "b", &y)) return nullptr;
  // The sum is computed in unsigned 64 bits and returned as decimal text: sum_as_string(2, 3)
  // gives "5".
  return PyUnicode_FromString(std::to_string(x + y).c_str());
}

PyObject* server_new(PyTypeObject* type, PyObject*, PyObject* kwargs) {
  Config config;
  // Options are read before allocation, so a bad keyword raises before any Server object exists.
  if (!read_server_options(kwargs, config)) return nullptr;
  auto* self = reinterpret_cast<ServerObject*>(type->tp_alloc(type, 0));
  if (self == nullptr) return nullptr;
  // tp_alloc gives raw memory, so the optional must be constructed in place before use.
  new (&self->handle) std::optional<ServerHandle>(new_server(config));
  return reinterpret_cast<PyObject*>(self);
}

void server_dealloc(PyObject* object) {
  auto* self = reinterpret_cast<ServerObject*>(object);
  // Dropping the sender closes the shutdown channel; a serving task still
  // waiting on it reports that and winds down.
  self->handle.~optional();
  Py_TYPE(object)->tp_free(object);
}

PyObject* server_start(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<ServerObject*>(object);
  // The coroutine holds its own copy of the pointer, so the server stays alive while it serves
  // even if the Python object is freed.
  auto server = self->handle->server;
  // start returns None at once. A failure of serve is only logged, never raised into Python.
  boost::asio::co_spawn(
      runtime(),
      [server]() -> boost::asio::awaitable<void> {
        auto served = co_await server->serve();
        if (!served) log_err("failed to run vorlo: " + served.error());
      },
      boost::asio::detached);
  Py_RETURN_NONE;
}

PyObject* server_stop(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<ServerObject*>(object);
  // A failed send raises PanicException, which derives from BaseException.
  if (!self->handle->shutdown_sender.send(true)) {
    PyErr_SetString(panic_exception, "send shutdown signal");
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef server_methods[] = {
    {"start", server_start, METH_NOARGS, nullptr},
    {"stop", server_stop, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Analyzer and Parameterizer carry no state, so allocation is all that construction does.
PyObject* empty_new(PyTypeObject* type, PyObject*, PyObject*) { return type->tp_alloc(type, 0); }

PyType_Slot server_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(server_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(server_dealloc)},
    {Py_tp_methods, server_methods},
    {0, nullptr},
};
// No Py_TPFLAGS_BASETYPE: Server cannot be subclassed.
PyType_Spec server_spec = {"builtins.Server", sizeof(ServerObject), 0, Py_TPFLAGS_DEFAULT, server_slots};

PyType_Slot empty_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(empty_new)},
    {0, nullptr},
};
// Unlike Server, both of these types may be subclassed from Python.
PyType_Spec analyzer_spec = {"builtins.Analyzer", sizeof(EmptyObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, empty_slots};
PyType_Spec parameterizer_spec = {"builtins.Parameterizer", sizeof(EmptyObject), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, empty_slots};

int add_class(PyObject* module, PyType_Spec* type_spec, const char* name) {
  PyObject* type = PyType_FromSpec(type_spec);
  if (type == nullptr) {
    PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", name);
    return -1;
  }
  // PyModule_AddObject takes the reference only on success, so on failure this function must drop
  // it.
  if (PyModule_AddObject(module, name, type) < 0) {
    Py_DECREF(type);
    return -1;
  }
  return 0;
}

PyMethodDef module_functions[] = {
    {"sum_as_string", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sum_as_string)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A size of -1 declares module state kept in globals, such as panic_exception.
PyModuleDef module_definition = {PyModuleDef_HEAD_INIT, "vorlo", "", -1, module_functions};

}  // namespace
}  // namespace vorlo

PyMODINIT_FUNC PyInit_vorlo() {
  using namespace vorlo;
  // The exception type is created once per process and reused if the module is initialized again.
  if (panic_exception == nullptr) {
    panic_exception = PyErr_NewException("vorlo.PanicException", PyExc_BaseException, nullptr);
    if (panic_exception == nullptr) return nullptr;
  }
  PyObject* module = PyModule_Create(&module_definition);
  if (module == nullptr) return nullptr;
  if (add_class(module, &server_spec, "Server") < 0 || add_class(module, &parameterizer_spec, "Parameterizer") < 0 ||
      add_class(module, &analyzer_spec, "Analyzer") < 0) {
    // Dropping the partly built module also releases any classes already added to it.
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
