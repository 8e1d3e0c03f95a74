# One warnings target that every target of the project links.
add_library(hp86_warnings INTERFACE)
target_compile_options(hp86_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wswitch-enum)
if(HP86_WARNINGS_AS_ERRORS)
  target_compile_options(hp86_warnings INTERFACE -Werror)
endif()
# GCC 12 at -O2 takes "text" + std::string for a copy onto itself and warns
# (GCC bug 105651, mended in GCC 13): a false -Wrestrict that the release
# and ARM builds would otherwise meet wherever a literal leads a string sum.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(hp86_warnings INTERFACE -Wno-restrict)
endif()
