// Whether the numpy this interpreter imports is one the module's pybind11
// can work with.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace quelmar::python {

// Call first in a module's initialisation: raises ImportError, in one
// line that says which numpy and pybind11 meet and what to do, when the
// numpy that `import numpy` gives is 2 or later and this module was built
// with a pybind11 older than 2.12, the first that supports numpy 2 (its
// array and dtype layouts changed there: such a module crashes the
// interpreter in calls that return string or object arrays). Does nothing
// otherwise.
inline void requireSupportedNumpy(const char* module) {
#if PYBIND11_VERSION_HEX < 0x020C0000
  namespace py = pybind11;
  const std::string version = py::str(py::module_::import("numpy").attr("__version__"));
  int major = 0;
  for (std::size_t k = 0; k < version.size() && k < 4 && version[k] >= '0' && version[k] <= '9';
       ++k) {
    major = major * 10 + (version[k] - '0');
  }
  if (major < 2) return;
  throw py::import_error(std::string(module) + " was built with pybind11 " PYBIND11_TOSTRING(
      PYBIND11_VERSION_MAJOR) "." PYBIND11_TOSTRING(PYBIND11_VERSION_MINOR) "." PYBIND11_TOSTRING(
      PYBIND11_VERSION_PATCH) " for numpy 1, and this Python has numpy " + version +
                         ": use numpy 1 (Debian's python3-numpy), or build quelmar with pybind11 "
                         "2.12 or later (pip install quelmar from a package index, or pip's "
                         "isolated build of the source)");
#else
  (void)module;
#endif
}

}  // namespace quelmar::python
