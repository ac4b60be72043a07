# What `cmake --install` puts where, and what packaging/make_packages.py needs to know to
# make this build's packages: it writes package.json into the build folder.
set(PACKAGE_MAINTAINER "The tailtrim authors <maintainers@tailtrim.invalid>" CACHE STRING
    "Maintainer of the Debian package: Name <address>")
# Where the project lives and where a release's files are published; {version} stands for the
# release's version. The placeholders serve until a release is published at a real address.
set(PACKAGE_HOMEPAGE "https://tailtrim.invalid/" CACHE STRING "The project's home page")
set(PACKAGE_RELEASE_URL "https://tailtrim.invalid/releases/{version}" CACHE STRING
    "The folder a release's files are published in, {version} standing for the version")
# The apt and rpm repositories stay at one address from release to release, so that
# `apt upgrade` and `dnf upgrade` find the next one.
set(PACKAGE_REPOSITORY_URL "https://tailtrim.invalid/repository" CACHE STRING
    "The folder the apt/ and rpm/ repositories are published in, the same for every release")

if(TOOLS_PLATFORM STREQUAL "posix")
  # The documentation folder is named for the package, not for the CMake project.
  set(CMAKE_INSTALL_DOCDIR share/doc/tailtrim CACHE PATH "Documentation: the license (share/doc/tailtrim)")
  include(GNUInstallDirs)
  install(TARGETS tailtrim datestamp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The pages' heading carries the release's version and date (TOOLS_RELEASE_DATE, from NEWS.md).
  foreach(page tailtrim.1 datestamp.1)
    configure_file(man/${page} man/${page} @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  # A distribution that keeps licenses its own way (RPM's %license, Debian's copyright file)
  # sets this OFF.
  option(TOOLS_INSTALL_LICENSE "Install LICENSE into the documentation folder (share/doc/tailtrim)" ON)
  if(TOOLS_INSTALL_LICENSE)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  # Debian's name for the machine; a cross toolchain file sets it, with TARBALL_MACHINE.
  if(NOT DEB_ARCHITECTURE)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE DEB_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT TARBALL_MACHINE)
    set(TARBALL_MACHINE ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${TARBALL_MACHINE}" package_system)
  # The static musl programs go into the tarballs, the glibc ones into the .deb, and the macOS
  # ones, which load libSystem, into tarballs of their own.
  if(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
    set(package_system macos-${TARBALL_MACHINE})
    set(package_c_library libSystem)
  elseif(TOOLS_C_LIBRARY STREQUAL "musl")
    set(package_c_library musl)
  else()
    set(package_c_library glibc)
  endif()
  set(package_programs "\"$<TARGET_FILE:tailtrim>\", \"$<TARGET_FILE:datestamp>\"")
elseif(TOOLS_PLATFORM STREQUAL "dos")
  set(package_system dos)
  set(package_programs "\"${PROJECT_BINARY_DIR}/TAILTRIM.COM\", \"${PROJECT_BINARY_DIR}/DATESTAM.COM\"")
else()
  set(package_system windows-${CMAKE_SYSTEM_PROCESSOR})
  set(package_programs "\"$<TARGET_FILE:tailtrim>\", \"$<TARGET_FILE:datestamp>\"")
endif()

# The toolchain that builds the programs, as its tools name themselves (the first line of each
# one's --version): the bill of materials names it for the programs that keep no record of it
# (packaging/sbom.py). Zig links its programs itself, and names its clang.
set(package_tools ${CMAKE_CXX_COMPILER})
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version OUTPUT_VARIABLE said ERROR_QUIET)
if(NOT said MATCHES "zig")
  list(APPEND package_tools ${CMAKE_LINKER})
endif()
set(package_toolchain "")
foreach(tool IN LISTS package_tools)
  execute_process(COMMAND ${tool} --version OUTPUT_VARIABLE said ERROR_QUIET)
  string(REGEX MATCH "^[^\n]*" said "${said}")
  string(REPLACE "\"" "" said "${said}")
  list(APPEND package_toolchain "\"${said}\"")
endforeach()
list(JOIN package_toolchain ", " package_toolchain)

file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/package.json CONTENT "{
  \"platform\": \"${TOOLS_PLATFORM}\",
  \"system\": \"${package_system}\",
  \"version\": \"${PROJECT_VERSION}\",
  \"maintainer\": \"${PACKAGE_MAINTAINER}\",
  \"homepage\": \"${PACKAGE_HOMEPAGE}\",
  \"release_url\": \"${PACKAGE_RELEASE_URL}\",
  \"repository_url\": \"${PACKAGE_REPOSITORY_URL}\",
  \"deb_architecture\": \"${DEB_ARCHITECTURE}\",
  \"c_library\": \"${package_c_library}\",
  \"toolchain\": [${package_toolchain}],
  \"programs\": [${package_programs}]
}
")
