# The Debian package (`make package`, CPack's DEB generator): both programs side by side in
# /usr/lib/quorvane with the ONNX Runtime library they load, launchers on the PATH, the desktop
# entry and the icons under the hicolor theme. dpkg-shlibdeps turns the programs' library needs
# into the package's dependencies. The package installs nothing into home folders, so removing
# it leaves every cortex and the settings alone.
include(GNUInstallDirs)

set(QUORVANE_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/quorvane)
get_filename_component(QUORVANE_PROGRAM_DIR_ABS ${QUORVANE_PROGRAM_DIR} ABSOLUTE BASE_DIR /usr)

# The programs find ONNX Runtime beside themselves; the placed copy of the memory server, which
# runs from the user's data folder, finds it in the program folder.
foreach(program quorvane-app quorvane-mcp)
  set_target_properties(${program} PROPERTIES
    INSTALL_RPATH "\$ORIGIN;${QUORVANE_PROGRAM_DIR_ABS}")
endforeach()
install(TARGETS quorvane-app quorvane-mcp RUNTIME DESTINATION ${QUORVANE_PROGRAM_DIR})
install(FILES ${QUORVANE_ORT_DIR}/libonnxruntime.so.1 DESTINATION ${QUORVANE_PROGRAM_DIR})

# Launchers: links from the PATH into the program folder. The desktop program reads its own
# location through /proc/self/exe, which names the linked file, so it still finds the memory
# server beside it.
set(launcher_dir ${PROJECT_BINARY_DIR}/launchers)
file(MAKE_DIRECTORY ${launcher_dir})
foreach(program quorvane-app quorvane-mcp)
  file(CREATE_LINK ../lib/quorvane/${program} ${launcher_dir}/${program} SYMBOLIC)
  install(FILES ${launcher_dir}/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/app/backend/packaging/quorvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${QUORVANE_ICON_SIZES})
  install(FILES ${QUORVANE_ICON_DIR}/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME quorvane.png)
endforeach()
install(FILES ${QUORVANE_ICON_DIR}/128x128@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128@2/apps
        RENAME quorvane.png)

# What Debian asks of every package beside the programs: the copyright file (machine-readable
# format, with the bundled ONNX Runtime's licence) and a changelog, compressed as dpkg does it.
set(QUORVANE_PACKAGE_MAINTAINER "Quorvane developers <packaging@quorvane.app>"
    CACHE STRING "Maintainer of the Debian package: a name and an e-mail address in <>")
if(NOT QUORVANE_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "QUORVANE_PACKAGE_MAINTAINER must be a name and an e-mail address, "
                      "like \"Ada Lovelace <ada@example.org>\"; it is \"${QUORVANE_PACKAGE_MAINTAINER}\"")
endif()
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quorvane)
set(packaging_dir ${PROJECT_SOURCE_DIR}/app/backend/packaging)
configure_file(${packaging_dir}/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${packaging_dir}/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${doc_dir})
# Why lintian's findings about the bundled ONNX Runtime are expected.
install(FILES ${packaging_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME quorvane)

# Libraries opened with dlopen are invisible to dpkg-shlibdeps; each folder that opens one keeps
# a list beside the call (dlopen-libraries.txt: soname, then the Debian package).
file(GLOB_RECURSE dlopen_lists CONFIGURE_DEPENDS LIST_DIRECTORIES false
     ${PROJECT_SOURCE_DIR}/core/*dlopen-libraries.txt ${PROJECT_SOURCE_DIR}/mcp/*dlopen-libraries.txt
     ${PROJECT_SOURCE_DIR}/app/backend/*dlopen-libraries.txt)
set(dlopen_packages)
foreach(list_file ${dlopen_lists})
  file(STRINGS ${list_file} entries REGEX "^[^#]")
  foreach(entry ${entries})
    string(REGEX REPLACE "^[^ ]+ +([^ ]+).*$" "\\1" package "${entry}")
    list(APPEND dlopen_packages ${package})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES dlopen_packages)
list(SORT dlopen_packages)
list(JOIN dlopen_packages ", " dlopen_depends)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvane")
# Debian's synopsis may not begin with the package's name.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local-first notes and AI agent memory: the Quorvane desktop app")
set(CPACK_PACKAGE_DESCRIPTION
    "Local-first Markdown notes that double as long-term memory for AI agents:
the desktop program quorvane-app and the memory server quorvane-mcp, which
serves the same notes folder to agents over the Model Context Protocol.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QUORVANE_ORT_DIR})
# CPack adds dpkg-shlibdeps' findings to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${dlopen_depends}")
# Not linked but used: the keyring service that keeps the Claude API key.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
