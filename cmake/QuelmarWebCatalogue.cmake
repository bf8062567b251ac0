# The catalogue page's engine: quelmar-batch's run compiled with Emscripten,
# as QUELMAR_WEB_CATALOGUE says (one-thread, or threads for a page that is
# cross-origin isolated), against the zlib, expat and cfitsio that
# scripts/build-web-deps.sh built for it (QUELMAR_WEB_DEPS: their prefix,
# also on CMAKE_FIND_ROOT_PATH).
if(NOT QUELMAR_WEB_CATALOGUE MATCHES "^(one-thread|threads)$")
  message(FATAL_ERROR "QUELMAR_WEB_CATALOGUE is one-thread or threads, not ${QUELMAR_WEB_CATALOGUE}")
endif()
if(NOT EXISTS "${QUELMAR_WEB_DEPS}/lib/libcfitsio.a")
  message(FATAL_ERROR "no cfitsio in QUELMAR_WEB_DEPS (${QUELMAR_WEB_DEPS}): run "
                      "scripts/build-web-deps.sh")
endif()
# Errors are C++ exceptions thrown across the run: JavaScript's, which reach
# the page from every thread; SSE2 code paths as WebAssembly SIMD.
set(QUELMAR_WEB_EXCEPTIONS -fexceptions CACHE STRING "How the engine throws")
add_compile_options(${QUELMAR_WEB_EXCEPTIONS} -msimd128 -msse2)
if(QUELMAR_WEB_CATALOGUE STREQUAL "threads")
  add_compile_options(-pthread)
endif()
# Emscripten's libc++ has no std::bit_cast and no floating-point from_chars.
add_compile_options("SHELL:-include ${PROJECT_SOURCE_DIR}/web/bit_cast.h"
                    "SHELL:-include ${PROJECT_SOURCE_DIR}/web/from_chars_floating.h")

add_subdirectory(catalogue)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
set(CFITSIO_FOUND TRUE)
add_library(PkgConfig::CFITSIO INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::CFITSIO INTERFACE "${QUELMAR_WEB_DEPS}/include")
target_link_libraries(PkgConfig::CFITSIO INTERFACE "${QUELMAR_WEB_DEPS}/lib/libcfitsio.a" ZLIB::ZLIB)
add_subdirectory(batch)
set_target_properties(quelmar-batch PROPERTIES EXCLUDE_FROM_ALL ON)
add_subdirectory(web)
