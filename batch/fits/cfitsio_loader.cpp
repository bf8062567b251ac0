/*
 * Lets the FITS code call cfitsio by its usual function names whether the library is linked in or
 * opened at run time. When QUELMAR_CFITSIO_SONAME is defined, each listed function is defined here
 * as a forwarder that fetches a table of pointers and calls the matching entry. The table is
 * filled once and shared by the whole process, together with the reason for a failed load.
 * requireCfitsio turns that reason into an exception, so it has to run before the first cfitsio
 * call; a forwarder reached after a failed load ends the process. Without the macro there are no
 * forwarders and requireCfitsio does nothing.
 */
#include "batch/fits/cfitsio_loader.h"

#include <dlfcn.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "catalogue/catalogue_error.h"

#if defined(QUELMAR_CFITSIO_SONAME)
// The functions of cfitsio that the FITS code calls are defined below
// (hidden: a library that holds this code keeps them to itself), each
// passed on to the library loaded on first use. The C library's headers
// come first, so that only cfitsio's own declarations are hidden.
#pragma GCC visibility push(hidden)
#include <fitsio.h>
#pragma GCC visibility pop

namespace quelmar::batch::fits {
namespace {

// The cfitsio functions the FITS code calls, named once for the table and
// its loading.
// clang-format off
#define QUELMAR_CFITSIO_FUNCTIONS(X) \
  X(ffbnfm) X(ffclos) X(ffcmsg) X(ffcopy) X(ffcphd) X(ffcrtb) X(ffdkinit) X(ffdkopn) \
  X(ffgcf) X(ffgcrd) X(ffgerr) X(ffghadll) X(ffghdn) X(ffgky) X(ffgmsg) \
  X(ffgncl) X(ffgnrw) X(ffgrsz) X(ffgtbb) X(ffgtcl) X(fficls) X(ffkeyn) \
  X(ffmahd) X(ffmkyj) X(ffpcks) X(ffpkyj) X(ffpkys) X(ffptbb) X(ffrdef) X(ffthdu)
// clang-format on

struct CfitsioFunctions {
// The type comes from cfitsio's own declaration, so a forwarder whose arguments do not fit the
// header fails to compile. The leading :: picks the global function, not the member of the same
// name being declared.
#define QUELMAR_CFITSIO_MEMBER(name) decltype(&::name) name;
  QUELMAR_CFITSIO_FUNCTIONS(QUELMAR_CFITSIO_MEMBER)
#undef QUELMAR_CFITSIO_MEMBER
};

// An empty failure is the only sign of success: when it is set, some or all pointers in api may be
// null.
struct LoadedCfitsio {
  CfitsioFunctions api{};
  std::string failure;  // empty once loaded
};

// The static local is initialised once, even when several threads arrive together. A failure is
// kept as well, so later calls report it again without another attempt.
const LoadedCfitsio& loaded() {
  static const LoadedCfitsio library = [] {
    LoadedCfitsio result;
    // RTLD_NOW makes a library with unresolved functions fail here rather than in the middle of a
    // run. RTLD_LOCAL keeps its names out of the global scope, where this file's forwarders bear
    // the same ones. The handle is never closed, since the pointers must stay valid until the
    // process ends.
    void* const handle = dlopen(QUELMAR_CFITSIO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      // dlerror may return null; the library's name then stands in, because an empty failure would
      // pass for success.
      result.failure = why != nullptr ? why : QUELMAR_CFITSIO_SONAME;
      return result;
    }
    CfitsioFunctions& api = result.api;
    const auto load = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      // Only the first missing name is kept: with ffcopy and ffgcf both absent, the message names
      // ffcopy, which comes earlier in the list.
      if (function == nullptr && result.failure.empty()) {
        result.failure = std::string(QUELMAR_CFITSIO_SONAME) + " has no " + name;
      }
    };
// For ffclos this expands to load(api.ffclos, "ffclos"), so the member and the name looked up
// cannot drift apart.
#define QUELMAR_CFITSIO_LOAD(name) load(api.name, #name);
    QUELMAR_CFITSIO_FUNCTIONS(QUELMAR_CFITSIO_LOAD)
#undef QUELMAR_CFITSIO_LOAD
    return result;
  }();
  return library;
}

const CfitsioFunctions& cfitsio() {
  const LoadedCfitsio& library = loaded();
  if (!library.failure.empty()) {
    // Every way into the FITS code asks requireCfitsio first.
    std::fputs("quelmar-batch: cfitsio used before it was loaded\n", stderr);
    // Going on could mean a call through a null pointer.
    std::abort();
  }
  return library.api;
}

}  // namespace

// Also performs the load if nothing has yet. After a failure every call throws with the same
// reason.
void requireCfitsio() {
  const LoadedCfitsio& library = loaded();
  if (!library.failure.empty()) {
    throw catalogue::CatalogueError("FITS files need cfitsio, which cannot be loaded: " +
                                    library.failure);
  }
}

}  // namespace quelmar::batch::fits

using quelmar::batch::fits::cfitsio;

extern "C" {
// A new cfitsio call needs both an entry in the list above and a forwarder here with the header's
// signature. Arguments, status and result pass through unchanged.
int ffbnfm(char* tform, int* datacode, long* repeat, long* width, int* status) {
  return cfitsio().ffbnfm(tform, datacode, repeat, width, status);
}
int ffclos(fitsfile* fptr, int* status) {
  return cfitsio().ffclos(fptr, status);
}
void ffcmsg() {
  cfitsio().ffcmsg();
}
int ffcopy(fitsfile* infptr, fitsfile* outfptr, int morekeys, int* status) {
  return cfitsio().ffcopy(infptr, outfptr, morekeys, status);
}
int ffcphd(fitsfile* infptr, fitsfile* outfptr, int* status) {
  return cfitsio().ffcphd(infptr, outfptr, status);
}
int ffcrtb(fitsfile* fptr, int tbltype, LONGLONG naxis2, int tfields, char** ttype, char** tform,
           char** tunit, const char* extname, int* status) {
  return cfitsio().ffcrtb(fptr, tbltype, naxis2, tfields, ttype, tform, tunit, extname, status);
}
int ffdkinit(fitsfile** fptr, const char* filename, int* status) {
  return cfitsio().ffdkinit(fptr, filename, status);
}
int ffdkopn(fitsfile** fptr, const char* filename, int iomode, int* status) {
  return cfitsio().ffdkopn(fptr, filename, iomode, status);
}
int ffgcf(fitsfile* fptr, int datatype, int colnum, LONGLONG firstrow, LONGLONG firstelem,
          LONGLONG nelem, void* array, char* nullarray, int* anynul, int* status) {
  return cfitsio().ffgcf(fptr, datatype, colnum, firstrow, firstelem, nelem, array, nullarray,
                         anynul, status);
}
int ffgcrd(fitsfile* fptr, const char* keyname, char* card, int* status) {
  return cfitsio().ffgcrd(fptr, keyname, card, status);
}
void ffgerr(int status, char* errtext) {
  cfitsio().ffgerr(status, errtext);
}
int ffghadll(fitsfile* fptr, LONGLONG* headstart, LONGLONG* datastart, LONGLONG* dataend,
             int* status) {
  return cfitsio().ffghadll(fptr, headstart, datastart, dataend, status);
}
int ffghdn(fitsfile* fptr, int* chdunum) {
  return cfitsio().ffghdn(fptr, chdunum);
}
int ffgky(fitsfile* fptr, int datatype, const char* keyname, void* value, char* comm, int* status) {
  return cfitsio().ffgky(fptr, datatype, keyname, value, comm, status);
}
// The result is the message's length, not a status: 0 means no message is left.
int ffgmsg(char* err_message) {
  return cfitsio().ffgmsg(err_message);
}
int ffgncl(fitsfile* fptr, int* ncols, int* status) {
  return cfitsio().ffgncl(fptr, ncols, status);
}
int ffgnrw(fitsfile* fptr, long* nrows, int* status) {
  return cfitsio().ffgnrw(fptr, nrows, status);
}
int ffgrsz(fitsfile* fptr, long* nrows, int* status) {
  return cfitsio().ffgrsz(fptr, nrows, status);
}
int ffgtbb(fitsfile* fptr, LONGLONG firstrow, LONGLONG firstchar, LONGLONG nchars,
           unsigned char* values, int* status) {
  return cfitsio().ffgtbb(fptr, firstrow, firstchar, nchars, values, status);
}
int ffgtcl(fitsfile* fptr, int colnum, int* typecode, long* repeat, long* width, int* status) {
  return cfitsio().ffgtcl(fptr, colnum, typecode, repeat, width, status);
}
int fficls(fitsfile* fptr, int firstcol, int ncols, char** ttype, char** tform, int* status) {
  return cfitsio().fficls(fptr, firstcol, ncols, ttype, tform, status);
}
int ffkeyn(const char* keyroot, int value, char* keyname, int* status) {
  return cfitsio().ffkeyn(keyroot, value, keyname, status);
}
int ffmahd(fitsfile* fptr, int hdunum, int* exttype, int* status) {
  return cfitsio().ffmahd(fptr, hdunum, exttype, status);
}
int ffmkyj(fitsfile* fptr, const char* keyname, LONGLONG value, const char* comm, int* status) {
  return cfitsio().ffmkyj(fptr, keyname, value, comm, status);
}
int ffpcks(fitsfile* fptr, int* status) {
  return cfitsio().ffpcks(fptr, status);
}
int ffpkyj(fitsfile* fptr, const char* keyname, LONGLONG value, const char* comm, int* status) {
  return cfitsio().ffpkyj(fptr, keyname, value, comm, status);
}
int ffpkys(fitsfile* fptr, const char* keyname, const char* value, const char* comm, int* status) {
  return cfitsio().ffpkys(fptr, keyname, value, comm, status);
}
int ffptbb(fitsfile* fptr, LONGLONG firstrow, LONGLONG firstchar, LONGLONG nchars,
           unsigned char* values, int* status) {
  return cfitsio().ffptbb(fptr, firstrow, firstchar, nchars, values, status);
}
int ffrdef(fitsfile* fptr, int* status) {
  return cfitsio().ffrdef(fptr, status);
}
int ffthdu(fitsfile* fptr, int* nhdu, int* status) {
  return cfitsio().ffthdu(fptr, nhdu, status);
}
}
#else

namespace quelmar::batch::fits {

// Keeps callers the same in both builds.
void requireCfitsio() {}  // linked with the program: there from the start

}  // namespace quelmar::batch::fits

#endif
