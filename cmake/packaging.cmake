# Installing and packaging pixconv: included by the top-level CMakeLists.txt
# once the targets are defined.

# Installing: the program, its man page, the README, the changelog and the
# licence; the library's files go under the system's multiarch folder
# (lib/x86_64-linux-gnu) where it has one, as Debian has them.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
# The package's maintainer, in the Debian package's control file, copyright
# file and changelog.  Whoever publishes a package sets their own.
set(PIXCONV_MAINTAINER "pixconv authors <maintainers@pixconv.invalid>" CACHE STRING
  "Maintainer of the packages, as \"Name <address>\"")
if(WIN32)
  # For the zip: pixconv.exe beside its documents.
  install(TARGETS pixconv RUNTIME DESTINATION .)
  install(FILES README.md CHANGELOG.md LICENSE DESTINATION .)
  install(FILES doc/testing.md doc/performance.md doc/performance-chart.svg doc/library.md doc/reduction.md
    doc/reduction-crops.png DESTINATION doc)
else()
  install(TARGETS pixconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The man page and the Debian changelog compressed, as Debian has them;
  # gzip -n keeps the bytes the same from build to build.
  find_program(GZIP gzip REQUIRED)
  configure_file(doc/pixconv.1.in generated/pixconv.1 @ONLY)
  configure_file(cmake/copyright.in generated/copyright @ONLY)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
  add_custom_command(OUTPUT ${generated}/pixconv.1.gz
    COMMAND ${GZIP} -9n -c ${generated}/pixconv.1 > ${generated}/pixconv.1.gz
    DEPENDS ${generated}/pixconv.1 VERBATIM)
  add_custom_command(OUTPUT ${generated}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${generated}/changelog.gz
      -DPACKAGE=pixconv -DMAINTAINER=${PIXCONV_MAINTAINER} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian_changelog.cmake
    DEPENDS CHANGELOG.md cmake/debian_changelog.cmake VERBATIM)
  # The library's packages carry their own changelog and copyright.
  foreach(package libpixconv${PROJECT_VERSION_MAJOR} libpixconv-dev)
    add_custom_command(OUTPUT ${generated}/${package}/changelog.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/${package}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${generated}/${package}/changelog.gz
        -DPACKAGE=${package} -DMAINTAINER=${PIXCONV_MAINTAINER} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian_changelog.cmake
      DEPENDS CHANGELOG.md cmake/debian_changelog.cmake VERBATIM)
    list(APPEND library_docs ${generated}/${package}/changelog.gz)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${generated}/pixconv.1.gz ${generated}/changelog.gz ${library_docs})
  install(FILES ${generated}/copyright ${generated}/libpixconv${PROJECT_VERSION_MAJOR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libpixconv${PROJECT_VERSION_MAJOR} COMPONENT library)
  install(FILES ${generated}/copyright ${generated}/libpixconv-dev/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libpixconv-dev COMPONENT development)
  install(FILES doc/library.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libpixconv-dev COMPONENT development)
  # The shared library's package registers it with ldconfig by a trigger,
  # with no maintainer scripts, and says which package provides it.
  configure_file(cmake/debian/shlibs.in ${generated}/debian/shlibs @ONLY)
  configure_file(cmake/debian/triggers ${generated}/debian/triggers COPYONLY)

  install(FILES ${generated}/pixconv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md CHANGELOG.md ${generated}/copyright ${generated}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The README links to these, beside it.
  install(FILES doc/testing.md doc/performance.md doc/performance-chart.svg doc/library.md doc/reduction.md
    doc/reduction-crops.png
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
  # The licence is in the copyright file; the .deb leaves LICENSE out, as
  # Debian wants it there only (CPACK_COMPONENTS_ALL in cmake/cpack_options.cmake).
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
endif()

# The library: the shared one (component "library"), and for building with
# it the headers, the static archive, the CMake package and pkg-config's
# file (component "development").
include(CMakePackageConfigHelpers)
if(WIN32)
  # The DLL beside pixconv.exe; the import library and a .def for MSVC's
  # lib.exe in lib/.
  install(TARGETS pixconv_shared RUNTIME DESTINATION . COMPONENT library
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pixconv.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  set(PIXCONV_STATIC_LINK_LIBRARIES "Threads::Threads;gdi32")
  set(PIXCONV_PC_PRIVATE "-lgdi32 -lpthread -lstdc++")
else()
  install(TARGETS pixconv_shared LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
    NAMELINK_COMPONENT development)
  set(PIXCONV_STATIC_LINK_LIBRARIES "Threads::Threads;stdc++;m")
  set(PIXCONV_PC_PRIVATE "-lpthread -lstdc++ -lm")
  if(PIXCONV_HAVE_ACL)
    set(PIXCONV_STATIC_LINK_LIBRARIES "${PIXCONV_STATIC_LINK_LIBRARIES};acl")
    set(PIXCONV_PC_PRIVATE "-lacl ${PIXCONV_PC_PRIVATE}")
  endif()
endif()
install(TARGETS pixconv_core ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/pixconv/pixconv.h ${CMAKE_CURRENT_BINARY_DIR}/generated/include/pixconv/pixconv_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pixconv COMPONENT development)
configure_package_config_file(cmake/pixconvConfig.cmake.in generated/pixconvConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/pixconv
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(generated/pixconvConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/generated/pixconvConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/generated/pixconvConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/pixconv COMPONENT development)
# Found from where it is installed, wherever the prefix is.
file(RELATIVE_PATH PIXCONV_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" PIXCONV_PC_TO_PREFIX "${PIXCONV_PC_TO_PREFIX}")
configure_file(cmake/pixconv.pc.in generated/pixconv.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/generated/pixconv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# Packages, from the build folder: cpack -G DEB, cpack -G TGZ, and for the
# Windows build cpack -G ZIP.
set(CPACK_PACKAGE_NAME pixconv)
set(CPACK_PACKAGE_VENDOR "the pixconv authors")
set(CPACK_PACKAGE_CONTACT "${PIXCONV_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert PPM images to BMP at the smallest exact depth")
set(CPACK_PACKAGE_DESCRIPTION [=[pixconv converts binary PPM images (P6), and with --netpbm every Netpbm
image (PBM, PGM, PPM, PAM, plain or raw, 16-bit samples), into Windows BMP
files at the smallest depth that holds their colors exactly: 4 bits with a
color table for up to 16 distinct colors, 8 bits for up to 256, 24 bits
otherwise. Colors are never approximated. Options choose the depths tried,
1 bit among them, and fix the color table, for programs that read only
some BMP files; -j converts files and large images on several cores.]=])
set(CPACK_RESOURCE_FILE_README ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_options.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  # Everything under one folder, pixconv-VERSION-windows-x86_64, to put on
  # the PATH as it is.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Three packages from one run (cmake/cpack_options.cmake): the program, the
  # shared library and what building with it takes.
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME pixconv)
  set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libpixconv${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_LIBRARY_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_BINARY_DIR}/generated/debian/shlibs;${CMAKE_CURRENT_BINARY_DIR}/generated/debian/triggers")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/drop_ldconfig_scripts.cmake)
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION [=[library for exact BMP files from pixels and Netpbm images
libpixconv writes BMP files at the smallest depth that holds an image's
colors exactly (1, 4 or 8 bits with a color table, or 24 bits), from
pixels in memory or from Netpbm images, through a small C API.]=])
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libpixconv-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libpixconv${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libacl1-dev")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [=[development files for libpixconv
The header, the static library, the CMake package and the pkg-config file
for building programs with libpixconv, which writes BMP files at the
smallest depth that holds an image's colors exactly.]=])
endif()
include(CPack)
