# Read by CPack for each generator.  The Debian packages carry the licence
# in their copyright files only (Debian wants no second copy); the tarball
# also has LICENSE.
# Debian gets three packages: pixconv (the program, component Unspecified),
# libpixconv1 (library) and libpixconv-dev (development).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING IGNORE)
  set(CPACK_COMPONENTS_ALL Unspecified library development)
  # Each package's description has its own summary line.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
