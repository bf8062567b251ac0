# The Debian package (CPack's DEB generator): the window, quelmar-batch with
# its manual page, the desktop entry, icons and AppStream metainfo, and the
# Python package for Debian's python3. Built by scripts/package.sh with the
# prefix /usr; dependencies come from the binaries (dpkg-shlibdeps).
include(GNUInstallDirs)

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quelmar)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/copyright DESTINATION ${doc_dir})
# A native package's changelog, compressed as Debian policy asks.
string(TIMESTAMP quelmar_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/changelog
     "quelmar (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- The Quelmar developers <quelmar@example.org>  ${quelmar_changelog_date}\n")
include(QuelmarManPages)  # finds gzip
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND ${GZIP} -9nc ${PROJECT_BINARY_DIR}/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/changelog)
add_custom_target(quelmar_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Quelmar developers <quelmar@example.org>")
set(CPACK_PACKAGE_VENDOR "The Quelmar developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact SDSS u'g'r'i' to Johnson-Cousins UBVRcIc photometry")
set(CPACK_PACKAGE_DESCRIPTION
    "Quelmar turns SDSS u', g', r', i' magnitudes, and optionally their\n"
    "uncertainties, into Johnson-Cousins U, B, V, Rc, Ic magnitudes and colours\n"
    "with the linear transformation of Zuzov et al. (2002), exact to the last\n"
    "printed digit. The package holds the window (quelmar), the catalogue tool\n"
    "for CSV, TSV and FITS files (quelmar-batch), and the Python package\n"
    "quelmar for numpy, pandas, astropy and Dask.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the binaries' libraries do not tell: the window's font, and the
# Python package's interpreter (its module is built for this python3) and numpy.
if(TARGET quelmar_python)
  set(python_depends
      ", python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}.999), python3-numpy")
endif()
# cfitsio is loaded on first use (no link for shlibdeps to see): its
# package is named after the library's soname (libcfitsio.so.10: libcfitsio10).
if(QUELMAR_CFITSIO_SONAME MATCHES "^lib([A-Za-z0-9_]+)\\.so\\.([0-9]+)$")
  string(APPEND python_depends ", lib${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-extra${python_depends}")
# pandas and astropy bring scipy and a compiler with them (472 packages,
# 2.1 GB): suggested, as Dask is, not recommended.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-pandas, python3-astropy, python3-dask, python3-distributed")
# Byte-compiled on installation and cleaned before removal, as Debian's
# Python packages are, so that a purge leaves no __pycache__ behind.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/resources/debian/postinst ${PROJECT_SOURCE_DIR}/resources/debian/prerm)
# The binaries without the compilers' .comment notes (strip keeps them).
install(CODE "
  foreach(binary bin/quelmar bin/quelmar-batch)
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\")
    if(EXISTS \"\${path}\")
      execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment \"\${path}\")
    endif()
  endforeach()
  file(GLOB modules \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUELMAR_PYTHON_INSTALL_DIR}/quelmar/_*.so\")
  foreach(module \${modules})
    execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment \"\${module}\")
  endforeach()")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
