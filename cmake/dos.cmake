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
    # Room in the one segment: no stack kept aligned to 16 bytes, which
    # nothing in real mode needs, and the first three arguments in
    # registers. The whole program is built so, the start-up code and the
    # runtime routines too; routines in assembly say their convention.
    -mpreferred-stack-boundary=2 -mregparm=3
    -Os -g0)
  # Room for the names the platform hands back: DOS's are at most a path
  # of kNameCapacity bytes (files.hpp).
  target_compile_definitions(${target} PRIVATE VORLASET_NAME_CAPACITY=80)
  vorlaset_warnings(${target})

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
  ${VORLASET_LOGIC_SOURCES}
  ${VORLASET_DOS_DIR}/dos_platform.cpp
  ${VORLASET_DOS_DIR}/console.cpp
  ${VORLASET_DOS_DIR}/keyboard.cpp
  ${VORLASET_DOS_DIR}/interrupts.cpp
  ${VORLASET_DOS_DIR}/command_processor.cpp
  ${VORLASET_DOS_DIR}/files.cpp
  ${VORLASET_DOS_DIR}/serial.cpp
  ${VORLASET_DOS_DIR}/host.cpp)
# What is left of the one 64 KiB segment, printed at every link.
add_custom_command(TARGET vorlaset_dos POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DELF=$<TARGET_FILE:vorlaset_dos>
          -P ${PROJECT_SOURCE_DIR}/cmake/segment_headroom.cmake)
# Error output into a file, for the DOSBox tests: ERRTO FILE PROGRAM ARGS.
vorlaset_add_com(errto_dos ERRTO tests/dos/errto.cpp)
# Keystrokes into the BIOS keyboard buffer, and out: KEYBUF 2E03 0231, KEYBUF /TAKE.
vorlaset_add_com(keybuf_dos KEYBUF tests/dos/keybuf.cpp)
# The UARTs' registers, shown and set, for the modem probe's cases: UART, UART /SET.
vorlaset_add_com(uart_dos UART tests/dos/uart.cpp)

# The zip for DOS users (cmake/package.cmake): the program and its text,
# kept in the tree with LF line ends and written here with DOS's CR LF.
configure_file(${PROJECT_SOURCE_DIR}/doc/dos/VORLASET.TXT.in
               ${CMAKE_CURRENT_BINARY_DIR}/VORLASET.TXT @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VORLASET.COM ${CMAKE_CURRENT_BINARY_DIR}/VORLASET.TXT
        DESTINATION .)

