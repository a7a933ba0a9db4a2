# Read by CPack for each generator.  The Debian package carries the licence
# in its copyright file only (Debian wants no second copy); the tarball also
# has LICENSE.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified)
endif()
