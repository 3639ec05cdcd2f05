# VORLASET.COM, the 16-bit DOS program, built with the host's own g++ in
# -m16 mode: freestanding, with its own start-up code, runtime routines and
# linker script, linked to an ELF file and cut into a flat .COM image.
#
#   cmake -S . -B build-dos -DVORLASET_PLATFORM=dos && cmake --build build-dos
#
# The DOSBox tests' own tools, ERRTO.COM and KEYBUF.COM, are built the same
# way beside it.

set(VORLASET_DOS_DIR ${PROJECT_SOURCE_DIR}/src/platform/dos)
set(VORLASET_DOS_LINKER_SCRIPT ${VORLASET_DOS_DIR}/com.ld)

find_program(VORLASET_OBJCOPY NAMES objcopy REQUIRED)

# A .COM program NAME.COM from the sources given, with the start-up code
# and the runtime routines; `target` is the ELF file, `target`_com the image.
function(vorlaset_add_com target name)
  add_executable(${target}
    ${ARGN}
    ${VORLASET_DOS_DIR}/start.cpp
    ${VORLASET_DOS_DIR}/runtime.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)

  # These come after the build type's flags, so -Os and -g0 win over them.
  target_compile_options(${target} PRIVATE
    -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pie
    -fno-threadsafe-statics -fno-stack-protector -fcf-protection=none
    # Keep loops that look like memset or strlen from becoming calls to them.
    -fno-tree-loop-distribute-patterns
    -ffunction-sections -fdata-sections
    -Os -g0
    -Wall -Wextra -Wpedantic)

  target_link_options(${target} PRIVATE
    -m16 -nostdlib -static -no-pie
    -Wl,-T,${VORLASET_DOS_LINKER_SCRIPT}
    -Wl,--gc-sections
    -Wl,--orphan-handling=error
    -Wl,--build-id=none
    -Wl,--no-warn-rwx-segments
    -Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}.elf
    LINK_DEPENDS ${VORLASET_DOS_LINKER_SCRIPT})

  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.COM
    COMMAND ${VORLASET_OBJCOPY} -O binary $<TARGET_FILE:${target}>
            ${CMAKE_CURRENT_BINARY_DIR}/${name}.COM
    DEPENDS ${target}
    COMMENT "Cutting ${name}.COM out of ${name}.elf")
  add_custom_target(${target}_com ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name}.COM)
endfunction()

vorlaset_add_com(vorlaset_dos VORLASET
  src/VORLASET.cpp
  ${VORLASET_LOGIC_SOURCES}
  ${VORLASET_DOS_DIR}/dos_platform.cpp
  ${VORLASET_DOS_DIR}/host.cpp)
# Error output into a file, for the DOSBox tests: ERRTO FILE PROGRAM ARGS.
vorlaset_add_com(errto_dos ERRTO tests/dos/errto.cpp)
# Keystrokes into the BIOS keyboard buffer, and out: KEYBUF 2E03 0231, KEYBUF /TAKE.
vorlaset_add_com(keybuf_dos KEYBUF tests/dos/keybuf.cpp)

# The DOSBox run of VORLASET.COM against the Linux program's results:
#   cmake -DVORLASET_LINUX_PROGRAM=/path/to/build/vorlaset ...
set(VORLASET_LINUX_PROGRAM "${PROJECT_SOURCE_DIR}/build/vorlaset"
    CACHE FILEPATH "The Linux vorlaset whose results the DOSBox tests compare with")
enable_testing()
add_test(NAME dosbox_cases
  COMMAND ${PROJECT_SOURCE_DIR}/tests/dos/run_dosbox_tests.sh
          ${VORLASET_LINUX_PROGRAM} ${CMAKE_CURRENT_BINARY_DIR}/VORLASET.COM)
