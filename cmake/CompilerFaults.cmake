# Known compiler faults that change results, each shown by a small program
# under cmake/probes/ that exits non-zero where the compiler has the fault.
# A fault found here turns off the faulty pass for the whole build (and for
# programs that include the headers), never per file: the shape it breaks
# is common in the interval code. Results are cached like CMake's checks.

set(VELLORAN_FAULT_OPTIONS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CROSSCOMPILING)
  # GCC 12's mod/ref summaries treat a reference parameter that is only
  # read to copy a member into a by-value argument as unread, and callers
  # drop the stores that fill it (see the probe). Probed at -O1, where the
  # small program shows it; the project's code shows it at -O2 as well.
  if(NOT DEFINED VELLORAN_GCC_MODREF_FAULT)
    try_run(velloran_modref_run velloran_modref_compiled
      "${CMAKE_BINARY_DIR}/probes/modref_by_value_member"
      "${CMAKE_CURRENT_LIST_DIR}/probes/modref_by_value_member.cpp"
      COMPILE_DEFINITIONS -O1
      CXX_STANDARD 20
      CXX_STANDARD_REQUIRED ON
      COMPILE_OUTPUT_VARIABLE velloran_modref_output)
    if(NOT velloran_modref_compiled)
      message(FATAL_ERROR "The mod/ref probe did not compile:\n${velloran_modref_output}")
    endif()
    if(velloran_modref_run EQUAL 0)
      set(fault OFF)
    else()
      set(fault ON)
    endif()
    set(VELLORAN_GCC_MODREF_FAULT ${fault} CACHE BOOL
        "GCC drops stores to by-reference temporaries (cmake/probes/modref_by_value_member.cpp)")
  endif()
  if(VELLORAN_GCC_MODREF_FAULT)
    message(STATUS "GCC ${CMAKE_CXX_COMPILER_VERSION} drops stores to by-reference temporaries "
                   "(cmake/probes/modref_by_value_member.cpp): building with -fno-ipa-modref")
    list(APPEND VELLORAN_FAULT_OPTIONS -fno-ipa-modref)
  endif()
endif()
