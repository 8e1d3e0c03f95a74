# Read by cpack as it starts, for a cross build: the tools it runs (dpkg-shlibdeps)
# work for the architecture the packages are for.
if(CPACK_HP86_DEBIAN_ARCH)
  set(ENV{DEB_HOST_ARCH} ${CPACK_HP86_DEBIAN_ARCH})
endif()
