# Chooses the operating-system layer. Platform code lives in src/<area>/posix and
# src/<area>/win32; this is the one place that decides which of them is built.
if(WIN32)
  set(MAU_OS win32)
else()
  set(MAU_OS posix)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # For the compilers only: Windows targets also compile their version resource (windres).
  set(MAU_WARNINGS "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Wpedantic;-Wshadow>"
                   $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
                   "$<$<COMPILE_LANGUAGE:C,CXX>:-Wcast-align;-Wformat=2;-Wimplicit-fallthrough>")
endif()

if(MINGW)
  # One self-contained DLL and self-contained test programs: no libgcc, libstdc++ or
  # winpthread DLLs next to them.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # No link time in the PE headers: the same sources link to the same bytes.
  add_link_options(LINKER:--no-insert-timestamp)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 UNICODE _UNICODE)
endif()

# Release packages come out byte for byte the same wherever the tree is checked out: the
# compilers write every path below the source (and build) folder as if the tree were at
# /usr/src/<project>-<version>, in debug information and in __FILE__ alike. The package
# presets turn this on; everyday builds keep their real paths, which debuggers follow
# without help.
option(MAU_REPRODUCIBLE "Write build paths into binaries as /usr/src/<project>-<version>" OFF)
if(MAU_REPRODUCIBLE)
  set(MAU_PATH_IN_BINARIES /usr/src/${PROJECT_NAME}-${PROJECT_VERSION})
  add_compile_options(
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=${MAU_PATH_IN_BINARIES}>)
  # GCC tries the map given last first: the build folder, when it lies elsewhere.
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" NORMALIZE mau_build_inside)
  if(NOT mau_build_inside)
    add_compile_options(
      $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=${MAU_PATH_IN_BINARIES}/build>)
  endif()
endif()
