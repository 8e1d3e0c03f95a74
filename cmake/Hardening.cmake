# The Debian package is built the way the distribution builds its own: with
# the flags dpkg-buildflags gives when every hardening feature is asked for
# (fortified string and memory calls, stack protector, RELRO and BIND_NOW),
# and as position-independent executables.
option(HP86_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags)" OFF)
if(HP86_HARDENING AND NOT WIN32)
  find_program(HP86_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  # A cross build asks for the flags of the processor it builds for.
  set(hp86_host_arch "")
  if(HP86_DEBIAN_ARCH)
    set(hp86_host_arch DEB_HOST_ARCH=${HP86_DEBIAN_ARCH})
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${hp86_host_arch} ${HP86_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE hp86_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  string(APPEND CMAKE_CXX_FLAGS " ${hp86_CPPFLAGS} ${hp86_CXXFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${hp86_LDFLAGS}")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
