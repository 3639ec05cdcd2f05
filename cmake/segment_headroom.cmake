# How many bytes of VORLASET.COM's one 64 KiB segment are left: the image,
# its BSS and its stack end at __stack_top (src/platform/dos/com.ld), which
# may reach 0xFFF0. The DOS build prints it at every link; its test
# (tests/CMakeLists.txt, dos.headroom) also gives the least it keeps, and
# checks that the file buffer is not smaller than doc/platforms.md says.
#
#   cmake -DNM=nm -DELF=VORLASET.elf [-DLEAST=BYTES -DPLATFORMS=doc/platforms.md]
#         -P cmake/segment_headroom.cmake

execute_process(COMMAND ${NM} -S ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${ELF}")
endif()
if(NOT symbols MATCHES "([0-9a-f]+) [A-Za-z] __stack_top\n")
  message(FATAL_ERROR "${ELF} has no __stack_top")
endif()
math(EXPR stack_top "0x${CMAKE_MATCH_1}")
math(EXPR headroom "0xFFF0 - ${stack_top}")
message("VORLASET.COM: ${headroom} bytes of the 64 KiB segment left")

if(DEFINED LEAST AND headroom LESS LEAST)
  message(FATAL_ERROR "VORLASET.COM keeps ${headroom} bytes of its segment free, "
                      "less than the ${LEAST} its test asks; make room by taking code out "
                      "or by moving data, not by cutting the file buffer")
endif()

if(DEFINED PLATFORMS)
  if(NOT symbols MATCHES "[0-9a-f]+ ([0-9a-f]+) [bBdD] [^\n]*g_memory")
    message(FATAL_ERROR "${ELF} has no file buffer g_memory")
  endif()
  math(EXPR buffer "0x${CMAKE_MATCH_1}")
  file(READ ${PLATFORMS} platforms)
  if(NOT platforms MATCHES "one buffer of[ \n]+([0-9,]+) bytes")
    message(FATAL_ERROR "${PLATFORMS} gives no size for the DOS file buffer")
  endif()
  string(REPLACE "," "" documented "${CMAKE_MATCH_1}")
  if(buffer LESS documented)
    message(FATAL_ERROR "the file buffer holds ${buffer} bytes, less than the ${documented} "
                        "${PLATFORMS} gives")
  endif()
  message("VORLASET.COM: a file buffer of ${buffer} bytes; ${PLATFORMS} gives ${documented}")
endif()
