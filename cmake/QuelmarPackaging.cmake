# The Debian packages (CPack's DEB generator, one package a component), as
# a Debian maintainer splits them, so that each machine takes what it uses:
#   quelmar          the window (Qt), its desktop entry, icons and metainfo
#   quelmar-batch    the catalogue tool (no Qt, no Python)
#   python3-quelmar  the Python package for Debian's python3
#   quelmar-samp     the SAMP client (the Python package and astropy)
# Built by scripts/package.sh with the prefix /usr; dependencies come from
# the binaries (dpkg-shlibdeps) and from what they load or import.
include(GNUInstallDirs)
include(QuelmarManPages)  # finds gzip

set(quelmar_components)
if(TARGET quelmar AND NOT WIN32 AND NOT EMSCRIPTEN)
  list(APPEND quelmar_components window)
endif()
list(APPEND quelmar_components batch)
if(TARGET quelmar_python)
  list(APPEND quelmar_components python samp)
endif()
set(package_of_window quelmar)
set(package_of_batch quelmar-batch)
set(package_of_python python3-quelmar)
set(package_of_samp quelmar-samp)

# Each package's copyright file and native changelog, compressed as Debian
# policy asks.
string(TIMESTAMP quelmar_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component ${quelmar_components})
  set(package ${package_of_${component}})
  set(changelog ${PROJECT_BINARY_DIR}/changelogs/${package}/changelog)
  file(WRITE ${changelog}
       "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}.\n\n"
       " -- The Quelmar developers <quelmar@example.org>  ${quelmar_changelog_date}\n")
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${GZIP} -9nc ${changelog} > ${changelog}.gz
    DEPENDS ${changelog})
  add_custom_target(changelog_${component} ALL DEPENDS ${changelog}.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/copyright ${changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# The binaries without the compilers' .comment notes (strip keeps them).
foreach(component_and_glob "window;bin/quelmar" "batch;bin/quelmar-batch"
        "python;${QUELMAR_PYTHON_INSTALL_DIR}/quelmar/_*.so")
  list(GET component_and_glob 0 component)
  list(GET component_and_glob 1 glob)
  install(CODE "
    file(GLOB binaries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${glob}\")
    foreach(binary \${binaries})
      execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment \"\${binary}\")
    endforeach()" COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${quelmar_components})
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_PACKAGE_NAME quelmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Quelmar developers <quelmar@example.org>")
set(CPACK_PACKAGE_VENDOR "The Quelmar developers")
# Each package's synopsis is the first line of its own description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

# Each description: its synopsis, then the extended lines (CPack indents
# them; "." is a blank line).
set(about_quelmar
    "Quelmar turns SDSS u', g', r', i' magnitudes, and optionally their\n"
    "uncertainties, into Johnson-Cousins U, B, V, Rc, Ic magnitudes and colours\n"
    "with the linear transformation of Zuzov et al. (2002), exact to the last\n"
    "printed digit.\n.\n")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "exact SDSS u'g'r'i' to Johnson-Cousins UBVRcIc photometry\n" ${about_quelmar}
    "This package holds the window: type a star's magnitudes, press\n"
    "Transform, read its UBVRcIc magnitudes, colours and uncertainties.")
set(CPACK_DEBIAN_BATCH_DESCRIPTION
    "exact SDSS to Johnson-Cousins UBVRcIc transformation of catalogues\n" ${about_quelmar}
    "This package holds quelmar-batch, which transforms whole CSV, TSV, ECSV,\n"
    "VOTable and FITS catalogues on every core, with the window's exact texts.")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "exact SDSS to Johnson-Cousins UBVRcIc photometry for Python 3\n" ${about_quelmar}
    "This package holds the Python module quelmar, for numpy, pandas,\n"
    "astropy and Dask, with quelmar-batch's engine for whole files.")
set(CPACK_DEBIAN_SAMP_DESCRIPTION
    "SDSS to Johnson-Cousins UBVRcIc transformation for TOPCAT over SAMP\n" ${about_quelmar}
    "This package holds quelmar-samp: tables sent to it from TOPCAT (or any\n"
    "SAMP application) come back to their sender transformed.")
foreach(component WINDOW BATCH PYTHON SAMP)
  string(REPLACE ";" "" CPACK_DEBIAN_${component}_DESCRIPTION
                 "${CPACK_DEBIAN_${component}_DESCRIPTION}")
endforeach()
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME quelmar)
set(CPACK_DEBIAN_BATCH_PACKAGE_NAME quelmar-batch)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quelmar)
set(CPACK_DEBIAN_SAMP_PACKAGE_NAME quelmar-samp)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)

# What the binaries' libraries do not tell: the window's font; cfitsio,
# loaded on first use (no link for shlibdeps to see), by the package named
# after its soname (libcfitsio.so.10: libcfitsio10); the Python module's
# interpreter (it is built for this python3) and numpy; the SAMP client's
# Python package and astropy, which speaks the protocol.
set(cfitsio_depends "")
if(QUELMAR_CFITSIO_SONAME MATCHES "^lib([A-Za-z0-9_]+)\\.so\\.([0-9]+)$")
  set(cfitsio_depends "lib${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
endif()
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "fonts-dejavu-extra")
# Qt's Wayland platform plugin: on a Wayland desktop the window is drawn
# natively (sharp at any scale), and without XWayland it opens at all.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS "quelmar-batch, python3-quelmar")
set(CPACK_DEBIAN_BATCH_PACKAGE_DEPENDS "${cfitsio_depends}")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}.999), python3-numpy, ${cfitsio_depends}")
# pandas and astropy bring scipy and a compiler with them (472 packages,
# 2.1 GB): suggested, as Dask is, not recommended.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS
    "python3-pandas, python3-astropy, python3-dask, python3-distributed, python3-tqdm")
set(CPACK_DEBIAN_SAMP_PACKAGE_DEPENDS "python3-quelmar (= ${PROJECT_VERSION}), python3-astropy")
set(CPACK_DEBIAN_SAMP_PACKAGE_SUGGESTS "topcat")
set(CPACK_DEBIAN_SAMP_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_SAMP_PACKAGE_SHLIBDEPS OFF)
# The Python module byte-compiled on installation and cleaned before
# removal, as Debian's Python packages are, so that a purge leaves no
# __pycache__ behind.
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/resources/debian/postinst ${PROJECT_SOURCE_DIR}/resources/debian/prerm)
include(CPack)
