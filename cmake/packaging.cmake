# What `cmake --install` puts where, and the packages CPack makes of it, for each platform.
set(CPACK_PACKAGE_NAME tailtrim)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tailtrim developers")
set(CPACK_PACKAGE_CONTACT "tailtrim developers <tailtrim@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "trim a stream's final line end; write the date as YYMMDD")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/build/packages)

if(TOOLS_PLATFORM STREQUAL "posix")
  include(GNUInstallDirs)
  install(TARGETS tailtrim datestamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES man/tailtrim.1 man/datestamp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME tailtrim-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # CPack puts the summary first and indents each of these lines.
  set(CPACK_PACKAGE_DESCRIPTION "\
tailtrim copies standard input to standard output and drops, from the final
4096-byte block only, the end-of-file marks (0x1A) that end it and then one
CR LF. datestamp writes today's local date as six digits, YYMMDD, with no
line end. Together they build lines such as 'set STAMP=261222' for batch files.")
else()
  # A zip for the other system: the programs and a README.TXT with CR LF line ends, at
  # the top of the archive.
  if(TOOLS_PLATFORM STREQUAL "dos")
    set(programs ${PROJECT_BINARY_DIR}/TAILTRIM.COM ${PROJECT_BINARY_DIR}/DATESTAM.COM)
  else()
    set(programs $<TARGET_FILE:tailtrim> $<TARGET_FILE:datestamp>)
  endif()
  install(PROGRAMS ${programs} DESTINATION .)
  configure_file(packaging/README-${TOOLS_PLATFORM}.txt ${PROJECT_BINARY_DIR}/README.TXT NEWLINE_STYLE DOS)
  install(FILES ${PROJECT_BINARY_DIR}/README.TXT DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME tailtrim-${PROJECT_VERSION}-${TOOLS_PLATFORM})
endif()

include(CPack)
