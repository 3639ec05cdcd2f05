# VORLASET.EXE, the native Windows console program, cross-built with
# Debian's MinGW-w64 and linked statically, so that it runs alone, with no
# DLL beside it:
#
#   cmake -S . -B build-windows -DVORLASET_PLATFORM=windows
#   cmake --build build-windows                  # build-windows/VORLASET.EXE
#
# The top-level CMakeLists.txt picks the MinGW-w64 toolchain file
# (cmake/mingw-w64-x86_64.cmake) for this platform before the project's
# compiler is chosen.

set(VORLASET_WINDOWS_DIR ${PROJECT_SOURCE_DIR}/src/platform/windows)
add_library(vorlaset_windows_backend OBJECT
  ${VORLASET_WINDOWS_DIR}/windows_platform.cpp
  ${VORLASET_WINDOWS_DIR}/console.cpp
  ${VORLASET_WINDOWS_DIR}/keyboard.cpp
  ${VORLASET_WINDOWS_DIR}/interrupts.cpp
  ${VORLASET_WINDOWS_DIR}/command_processor.cpp
  ${VORLASET_WINDOWS_DIR}/files.cpp
  ${VORLASET_WINDOWS_DIR}/key_events.cpp
  ${VORLASET_WINDOWS_DIR}/serial.cpp
  ${VORLASET_WINDOWS_DIR}/host.cpp)
add_executable(vorlaset_windows ${VORLASET_LOGIC_SOURCES})
target_link_libraries(vorlaset_windows PRIVATE vorlaset_windows_backend)
# The key-event function on made-up events (AltGr), run under Wine by the
# Wine tests: KEY_EVENTS_TEST.EXE beside VORLASET.EXE.
add_executable(vorlaset_key_events_test tests/windows/key_events_test.cpp
  ${VORLASET_WINDOWS_DIR}/key_events.cpp)

foreach(target vorlaset_windows_backend vorlaset_windows vorlaset_key_events_test)
  target_include_directories(${target} PRIVATE src)
  target_compile_definitions(${target} PRIVATE
    # Windows 7 and later: GetFileInformationByHandleEx.
    _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  vorlaset_warnings(${target})
endforeach()

# Statically linked, C++ runtime and threads library included, and
# stripped: one file that needs only what every Windows has.
target_link_options(vorlaset_windows PRIVATE -static -s)
set_target_properties(vorlaset_windows PROPERTIES
  OUTPUT_NAME VORLASET
  SUFFIX .EXE
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_options(vorlaset_key_events_test PRIVATE -static -s)
set_target_properties(vorlaset_key_events_test PROPERTIES
  OUTPUT_NAME KEY_EVENTS_TEST
  SUFFIX .EXE
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# The zip for Windows users (cmake/package.cmake): the program and its
# text, kept in the tree with LF line ends and written here with CR LF.
configure_file(${PROJECT_SOURCE_DIR}/doc/windows/README.TXT.in
               ${CMAKE_CURRENT_BINARY_DIR}/README.TXT @ONLY NEWLINE_STYLE CRLF)
install(TARGETS vorlaset_windows RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.TXT DESTINATION .)

# For the Wine tests, beside it: HOLD FILE COMMAND runs COMMAND while FILE
# is held open, as by another program.
add_executable(hold_windows tests/windows/hold.cpp)
target_compile_options(hold_windows PRIVATE -Wall -Wextra -Wpedantic)
target_compile_definitions(hold_windows PRIVATE WIN32_LEAN_AND_MEAN)
target_link_options(hold_windows PRIVATE -static -s)
set_target_properties(hold_windows PROPERTIES
  OUTPUT_NAME HOLD
  SUFFIX .EXE
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
