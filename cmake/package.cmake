# The packages: one CPack configuration for the three platforms, the version
# in each file's name. In the build folder of each, `cpack` makes:
#
#   build/          vorlaset_<version>_amd64.deb      (also: cpack -G DEB)
#   build-dos/      vorlaset-<version>-dos.zip        VORLASET.COM, VORLASET.TXT
#   build-windows/  vorlaset-<version>-windows.zip    VORLASET.EXE, README.TXT
#
# What each holds is what its platform's install rules install.

set(CPACK_PACKAGE_NAME vorlaset)
set(CPACK_PACKAGE_VENDOR "the VORLA project")
set(CPACK_PACKAGE_CONTACT "the VORLA project <maintainers@vorla.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sets the modem's serial port for the VORLA program")
set(CPACK_PACKAGE_DESCRIPTION
  "A one-shot set-up program for the modem program VORLA. Run in the\n"
  "directory that holds VORLA.EXE, it asks which serial port, COM1 or COM2,\n"
  "handles the modem, keeps the old program as VORLA._BK and writes a new\n"
  "VORLA.EXE with the chosen port's name in place. A later run rebuilds\n"
  "VORLA.EXE from that backup. A run that fails leaves the files as they were.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})

if(VORLASET_PLATFORM STREQUAL "posix")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The package's own files, kept apart from what `cmake --install` puts
  # under a prefix: see packaging/debian/.
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
      "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
else()
  # No folder named after the version, which is no DOS name: the files lie
  # at the top of the zip, to be unpacked into VORLA's own folder.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${VORLASET_PLATFORM})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
include(CPack)
