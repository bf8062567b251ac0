// How the engine's calls run under Python: the GIL released while the
// engine works, its failures raised as Python's exceptions, and a long run
// on a thread of its own so that Python still handles its signals.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "batch/batch_options.h"
#include "catalogue/catalogue_error.h"

namespace quelmar::python {

namespace py = pybind11;

// quelmar.CatalogueError (a ValueError), the one class of the catalogue
// code's failures, which quelmar._core defines; set when the module loads
// and kept for the module's life.
inline PyObject* catalogueErrorType = nullptr;

// Runs work (the GIL released), turning the engine's failures into
// quelmar.CatalogueError (a ValueError) with its message, a file that
// cannot be opened, read or written into the OSError Python's own file
// functions raise, and MemoryError when memory runs out.
template <class Work>
auto withEngineErrors(const Work& work) {
  try {
    py::gil_scoped_release unlocked;
    return work();
  } catch (const catalogue::FileError& error) {
    // As Python's own file functions raise it: FileNotFoundError,
    // PermissionError, IsADirectoryError ... with the error and the path.
    errno = error.error();
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, error.path().c_str());
    throw py::error_already_set();
  } catch (const catalogue::CatalogueError& error) {
    PyErr_SetString(catalogueErrorType, error.what());
    throw py::error_already_set();
  } catch (const std::bad_alloc&) {
    throw std::bad_alloc();  // pybind11 raises MemoryError
  }
}

// Runs work(stop) on a thread of its own, the GIL released, while this
// thread wakes every 50 ms to let Python handle its signals: an interrupt
// (Ctrl-C, a notebook's "Interrupt kernel") sets stop, the run ends between
// chunks with nothing written (its temporary file removed, an earlier
// output as it was), and KeyboardInterrupt is raised. With progress, each
// wake also calls onProgress(done, total, unit) as the run counts them, and
// once more when it has succeeded; an exception from it stops the run as an
// interrupt does, and is raised. The engine's failures are raised as
// withEngineErrors raises them.
template <class Work>
auto withInterrupts(const Work& work, const batch::BatchOptions::Progress* progress = nullptr,
                    const py::object& onProgress = py::none()) {
  std::atomic<bool> stop{false};
  using Result = decltype(work(stop));
  std::packaged_task<Result()> task([&work, &stop] { return work(stop); });
  std::future<Result> done = task.get_future();
  bool interrupted = false;
  const auto report = [&] {
    onProgress(progress->done.load(), progress->total.load(), std::string(progress->unit.load()));
  };
  {
    py::gil_scoped_release unlocked;
    std::thread runner(std::move(task));
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      py::gil_scoped_acquire locked;
      if (interrupted) continue;
      if (PyErr_CheckSignals() != 0) {
        interrupted = true;  // the exception stays set until it is raised below
        stop = true;
      } else if (progress != nullptr && !onProgress.is_none()) {
        try {
          report();
        } catch (py::error_already_set& error) {
          error.restore();  // raised below, as an interrupt is
          interrupted = true;
          stop = true;
        }
      }
    }
    runner.join();
  }
  if (interrupted) throw py::error_already_set();
  auto result = withEngineErrors([&] { return done.get(); });
  if (progress != nullptr && !onProgress.is_none()) report();
  return result;
}

}  // namespace quelmar::python
