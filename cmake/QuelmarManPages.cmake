# quelmar_install_man_page(PAGE): installs the manual page PAGE (a file of
# the current source folder, section 1) gzip-compressed, as installed manual
# pages are, after checking that its .TH line names this version.
find_program(GZIP gzip REQUIRED)

function(quelmar_install_man_page page)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${page} title REGEX "^\\.TH")
  if(NOT title MATCHES "\"Quelmar ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "${page}: its .TH line does not say Quelmar ${PROJECT_VERSION}")
  endif()
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${page} > ${compressed}
    DEPENDS ${page})
  string(MAKE_C_IDENTIFIER "man_${page}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  include(GNUInstallDirs)
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
