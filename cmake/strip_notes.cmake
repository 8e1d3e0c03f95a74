# Run by cpack on what it is about to pack: drops the sections that a
# stripped program still carries and nothing reads at run time (the
# compiler's version notes), as the distribution's own packages do.
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(file IN LISTS staged)
  get_filename_component(folder ${file} DIRECTORY)
  if(folder MATCHES "/bin$" OR file MATCHES "\\.exe$")
    execute_process(
      COMMAND ${CPACK_HP86_STRIP} --remove-section=.comment --remove-section=.note ${file}
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
