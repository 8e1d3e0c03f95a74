# Release packages: a .zip of the two static .exe files from the MinGW build,
# and from the native build two Debian packages, hp86xfer (the two programs)
# and hp86peer (the stand-in). cpack puts them in the build folder's
# packages/.

# The licence's copyright line, written once in LICENSE, for the Windows
# version records and the Debian copyright file.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE HP86_COPYRIGHT_LINE REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright \\(c\\) " "" HP86_COPYRIGHT_YEARS_AND_HOLDER "${HP86_COPYRIGHT_LINE}")
string(REGEX REPLACE "^[0-9, -]+" "" HP86_COPYRIGHT_HOLDER "${HP86_COPYRIGHT_YEARS_AND_HOLDER}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md)

# protocol.md's one link out of itself, to the README's line log section,
# and what stands for it in the zip's PROTOCOL.txt (the tests spell both
# out too).
set(HP86_PROTOCOL_README_LINK "The README tells how to read a log ([The line log](../README.md#the-line-log)).")
set(HP86_PROTOCOL_README_LINK_WINDOWS "README.txt tells how to read a log (\"Keeping a line log\").")

# What each program is, in one line: its Windows file description.
set(HP86_DESCRIPTION_hp86xfer "Texts and GRAPH pictures to and from an HP-86B over RS-232")
set(HP86_DESCRIPTION_hp86textsend "Sends a text file to an HP-86B over RS-232")

include(${CMAKE_CURRENT_LIST_DIR}/PlainText.cmake)

# A copy of a text file with CR LF line ends, for Windows users' editors.
function(hp86_crlf_copy from to)
  file(READ ${from} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()

# A copy compressed as Debian wants it: gzip -9, with no name or time stamp
# inside, so the same source always gives the same bytes.
function(hp86_gzip_copy from to)
  add_custom_command(OUTPUT ${to}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${from} ${to}
    DEPENDS ${from} VERBATIM)
endfunction()

if(WIN32)
  # Each .exe carries its manifest, the icon and a version record.
  string(REPLACE "." "," HP86_VERSION_COMMAS "${PROJECT_VERSION}.0")
  string(REPLACE "," "." HP86_VERSION_QUAD "${HP86_VERSION_COMMAS}")
  configure_file(console/hp86.manifest.in ${PROJECT_BINARY_DIR}/generated/hp86.manifest @ONLY)
  foreach(HP86_RC_PROGRAM hp86xfer hp86textsend)
    set(HP86_RC_DESCRIPTION "${HP86_DESCRIPTION_${HP86_RC_PROGRAM}}")
    configure_file(console/program.rc.in ${PROJECT_BINARY_DIR}/generated/${HP86_RC_PROGRAM}.rc @ONLY)
    target_sources(${HP86_RC_PROGRAM} PRIVATE ${PROJECT_BINARY_DIR}/generated/${HP86_RC_PROGRAM}.rc)
    set_property(SOURCE ${PROJECT_BINARY_DIR}/generated/${HP86_RC_PROGRAM}.rc APPEND PROPERTY
      OBJECT_DEPENDS ${PROJECT_BINARY_DIR}/generated/hp86.manifest ${PROJECT_SOURCE_DIR}/console/hp86xfer.ico)
  endforeach()

  # The zip's README is written for Windows users (packaging/windows); the
  # protocol document goes in as plain text, its one link, to a section of
  # the Linux README that the zip lacks, pointing into README.txt instead.
  set(windows_texts ${PROJECT_BINARY_DIR}/windows/README.txt ${PROJECT_BINARY_DIR}/windows/PROTOCOL.txt
    ${PROJECT_BINARY_DIR}/windows/LICENSE.txt)
  hp86_crlf_copy(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_BINARY_DIR}/windows/README.txt)
  hp86_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/windows/LICENSE.txt)
  file(READ ${PROJECT_SOURCE_DIR}/docs/protocol.md protocol)
  string(FIND "${protocol}" "${HP86_PROTOCOL_README_LINK}" link_at)
  if(link_at EQUAL -1)
    message(FATAL_ERROR "docs/protocol.md no longer links the README as cmake/Packaging.cmake expects")
  endif()
  string(REPLACE "${HP86_PROTOCOL_README_LINK}" "${HP86_PROTOCOL_README_LINK_WINDOWS}" protocol "${protocol}")
  # Read in Notepad: plain text, no Markdown fences or pipe tables.
  hp86_plain_text("${protocol}" protocol)
  file(WRITE ${PROJECT_BINARY_DIR}/windows/protocol.md "${protocol}")
  hp86_crlf_copy(${PROJECT_BINARY_DIR}/windows/protocol.md ${PROJECT_BINARY_DIR}/windows/PROTOCOL.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_SOURCE_DIR}/docs/protocol.md)
  install(FILES ${windows_texts} DESTINATION .)
  # A Windows user unpacks the .zip and runs hp86xfer.exe from the one folder
  # it makes, hp86xfer-VERSION: the two programs, the README and the licence
  # side by side. The archive is made from a component of its own, not from
  # the bin/ layout that cmake --install gives, and plain installs leave that
  # component out.
  set(zip_folder hp86xfer-${PROJECT_VERSION})
  install(TARGETS hp86xfer hp86textsend RUNTIME DESTINATION ${zip_folder}
    COMPONENT windows_zip EXCLUDE_FROM_ALL)
  install(FILES ${windows_texts} DESTINATION ${zip_folder} COMPONENT windows_zip EXCLUDE_FROM_ALL)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};windows_zip;/")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # The packages' texts are the source package's (debian/): its control
  # file's maintainer and descriptions, its changelog, its copyright file
  # (DEP-5), the lintian overrides; cpack packs the same binary packages as
  # dpkg-buildpackage builds from there.
  set(debian_source ${PROJECT_SOURCE_DIR}/debian)
  file(READ ${debian_source}/control control)
  string(REGEX MATCH "\nMaintainer: ([^\n]*)" found "${control}")
  set(HP86_PACKAGE_MAINTAINER "${CMAKE_MATCH_1}")
  # A description: its first line after "Description: ", then its body
  # lines, each without the one space that starts it and " ." for an empty
  # one, as cpack wants them.
  foreach(package hp86xfer hp86peer)
    string(REGEX MATCH "\nPackage: ${package}\n.*" stanza "${control}")
    string(REGEX MATCH "\nDescription: ([^\n]*)((\n [^\n]*)*)" found "${stanza}")
    if(NOT found)
      message(FATAL_ERROR "debian/control has no description of ${package}")
    endif()
    set(body "${CMAKE_MATCH_2}")
    string(REPLACE "\n ." "\n" body "${body}")
    string(REPLACE "\n " "\n" body "${body}")
    set(HP86_DESCRIPTION_DEB_${package} "${CMAKE_MATCH_1}${body}")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${debian_source}/control ${debian_source}/changelog)
  set(debian ${PROJECT_BINARY_DIR}/debian)
  file(MAKE_DIRECTORY ${debian})
  file(STRINGS ${debian_source}/changelog changelog_top LIMIT_COUNT 1)
  if(NOT changelog_top MATCHES "^hp86xfer \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "debian/changelog has no entry for ${PROJECT_VERSION} at its top")
  endif()

  hp86_gzip_copy(${debian_source}/changelog ${debian}/changelog.gz)
  set(debian_files ${debian}/changelog.gz)
  foreach(page hp86xfer hp86textsend hp86peer)
    hp86_gzip_copy(${PROJECT_SOURCE_DIR}/docs/${page}.1 ${debian}/${page}.1.gz)
    list(APPEND debian_files ${debian}/${page}.1.gz)
  endforeach()
  add_custom_target(hp86_debian_files ALL DEPENDS ${debian_files})

  foreach(package hp86xfer hp86peer)
    install(FILES ${debian_source}/copyright ${debian}/changelog.gz
      DESTINATION share/doc/${package} COMPONENT ${package})
  endforeach()
  # protocol.md keeps its place beside the README as in the source tree, so
  # that the links between the two hold where they are installed.
  install(FILES README.md DESTINATION share/doc/hp86xfer COMPONENT hp86xfer)
  install(FILES docs/protocol.md DESTINATION share/doc/hp86xfer/docs COMPONENT hp86xfer)
  # The README's example pictures, where its links lead.
  file(GLOB readme_pictures ${PROJECT_SOURCE_DIR}/docs/pictures/*.png)
  install(FILES ${readme_pictures} DESTINATION share/doc/hp86xfer/docs/pictures COMPONENT hp86xfer)
  install(FILES ${debian}/hp86xfer.1.gz ${debian}/hp86textsend.1.gz
    DESTINATION share/man/man1 COMPONENT hp86xfer)
  install(FILES ${debian}/hp86peer.1.gz DESTINATION share/man/man1 COMPONENT hp86peer)
  # bash completion, where bash-completion looks for it by the command's
  # name: one file for the three programs, the other two names links to it.
  set(completions ${PROJECT_BINARY_DIR}/bash-completion)
  file(MAKE_DIRECTORY ${completions})
  configure_file(packaging/bash-completion/hp86xfer ${completions}/hp86xfer COPYONLY)
  foreach(program hp86textsend hp86peer)
    file(CREATE_LINK hp86xfer ${completions}/${program} SYMBOLIC)
  endforeach()
  install(FILES ${completions}/hp86xfer ${completions}/hp86textsend
    DESTINATION share/bash-completion/completions COMPONENT hp86xfer)
  install(FILES ${completions}/hp86peer
    DESTINATION share/bash-completion/completions COMPONENT hp86peer)
  # lintian's notes that are checked and wrong for these binaries, each with
  # its reason.
  foreach(package hp86xfer hp86peer)
    install(FILES debian/${package}.lintian-overrides
      DESTINATION share/lintian/overrides RENAME ${package} COMPONENT ${package})
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL hp86xfer hp86peer)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HP86_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SOURCE hp86xfer)
  # Depends from what the binaries really link (libc6 and libstdc++6 with
  # the versions they need).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A cross build packs for the processor it built for: that Architecture,
  # and dpkg-shlibdeps told so (DEB_HOST_ARCH, set as cpack starts), which
  # then reads the binaries with that processor's objdump and takes the
  # Depends from that architecture's own libraries (multiarch libc6:arm64
  # and the like, scripts/setup.sh).
  if(HP86_DEBIAN_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HP86_DEBIAN_ARCH})
    set(CPACK_HP86_DEBIAN_ARCH ${HP86_DEBIAN_ARCH})
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_host_arch.cmake)
  endif()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_HP86XFER_PACKAGE_NAME hp86xfer)
  set(CPACK_DEBIAN_HP86XFER_DESCRIPTION "${HP86_DESCRIPTION_DEB_hp86xfer}")
  # The stand-in is for trying the programs and for checking a program on the
  # HP-86B side; a user with an HP-86B needs none of it, so it comes apart.
  set(CPACK_DEBIAN_HP86PEER_PACKAGE_NAME hp86peer)
  set(CPACK_DEBIAN_HP86PEER_PACKAGE_DEPENDS "hp86xfer (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_HP86PEER_DESCRIPTION "${HP86_DESCRIPTION_DEB_hp86peer}")
endif()
set(CPACK_PACKAGE_NAME hp86xfer)
set(CPACK_PACKAGE_VENDOR "${HP86_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "hp86xfer-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Every program in a package is stripped; the build tree keeps its debugging
# information.
set(CPACK_STRIP_FILES ON)
set(CPACK_HP86_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/strip_notes.cmake)
# cpack packs what has been built and builds nothing itself: the tests that
# unpack the packages must never rebuild the tree that other tests are
# running from.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
