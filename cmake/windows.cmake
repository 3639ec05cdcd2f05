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
  ${VORLASET_WINDOWS_DIR}/key_events.cpp
  ${VORLASET_WINDOWS_DIR}/command_processor.cpp
  ${VORLASET_WINDOWS_DIR}/files.cpp
  ${VORLASET_WINDOWS_DIR}/interrupts.cpp
  ${VORLASET_WINDOWS_DIR}/host.cpp)
add_executable(vorlaset_windows src/VORLASET.cpp ${VORLASET_LOGIC_SOURCES})
target_link_libraries(vorlaset_windows PRIVATE vorlaset_windows_backend)

foreach(target vorlaset_windows_backend vorlaset_windows)
  target_include_directories(${target} PRIVATE src)
  target_compile_definitions(${target} PRIVATE
    # Windows 7 and later: GetFileInformationByHandleEx.
    _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endforeach()

# Statically linked, C++ runtime and threads library included, and
# stripped: one file that needs only what every Windows has.
target_link_options(vorlaset_windows PRIVATE -static -s)
set_target_properties(vorlaset_windows PROPERTIES
  OUTPUT_NAME VORLASET
  SUFFIX .EXE
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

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

# The Wine run of VORLASET.EXE against the Linux program's results:
#   cmake -DVORLASET_LINUX_PROGRAM=/path/to/build/vorlaset ...
set(VORLASET_LINUX_PROGRAM "${PROJECT_SOURCE_DIR}/build/vorlaset"
    CACHE FILEPATH "The Linux vorlaset whose results the Wine tests compare with")
enable_testing()
add_test(NAME wine_cases
  COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/run_wine_tests.sh
          ${VORLASET_LINUX_PROGRAM} ${CMAKE_CURRENT_BINARY_DIR}/VORLASET.EXE)
