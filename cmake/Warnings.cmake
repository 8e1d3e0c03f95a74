# One warnings target that every target of the project links.
add_library(hp86_warnings INTERFACE)
target_compile_options(hp86_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
if(HP86_WARNINGS_AS_ERRORS)
  target_compile_options(hp86_warnings INTERFACE -Werror)
endif()
