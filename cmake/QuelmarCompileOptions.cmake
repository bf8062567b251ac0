# Compiler settings every Quelmar target shares.

# The photometry is exact to the last printed digit only without fused
# multiply-add contraction and without fast-math, on every compiler and target.
if(MSVC)
  add_compile_options(/fp:precise)
else()
  add_compile_options(-ffp-contract=off -fno-fast-math)
endif()

# The release package's hardening, as Debian builds its packages: fortified
# C library calls, stack protection, relocations read-only and bound at
# start (scripts/package.sh turns it on).
option(QUELMAR_HARDENING "Build with Debian's hardening flags (for the release package)" OFF)
if(QUELMAR_HARDENING AND NOT MSVC)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# Warnings for Quelmar's own targets.
function(quelmar_target_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${QUELMAR_WARNINGS_AS_ERRORS}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wno-sign-conversion
                                             $<$<BOOL:${QUELMAR_WARNINGS_AS_ERRORS}>:-Werror>)
    # GCC 12 at -O3 warns of overlapping copies inside std::string's own
    # operator+ (GCC bug 105329, a false alarm fixed in GCC 13).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
  endif()
endfunction()

# A static library of Quelmar's, includes rooted at the source tree.
function(quelmar_add_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  quelmar_target_warnings(${target})
endfunction()
