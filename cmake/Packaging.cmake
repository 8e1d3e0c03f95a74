# Release packages: a .zip of the two static .exe files and the README from
# the MinGW build, a Debian package from the native build. cpack puts them in
# the build folder's packages/.
if(WIN32)
  install(FILES README.md DESTINATION .)
  # A Windows user unpacks the .zip and runs hp86xfer.exe from where it lands,
  # so the archive is flat: the two programs and the README side by side. It
  # is made from a component of its own, not from the bin/ layout that
  # cmake --install gives, and plain installs leave that component out.
  install(TARGETS hp86xfer hp86textsend RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
  install(FILES README.md DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};windows_zip;/")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(FILES README.md DESTINATION share/doc/hp86xfer)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "hp86xfer developers <hp86xfer@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
set(CPACK_PACKAGE_NAME hp86xfer)
set(CPACK_PACKAGE_VENDOR "hp86xfer developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Send text files and GRAPH pictures to an HP-86B over RS-232, and receive pictures")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "hp86xfer-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# cpack packs what has been built and builds nothing itself: the tests that
# unpack the packages must never rebuild the tree that other tests are
# running from.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
