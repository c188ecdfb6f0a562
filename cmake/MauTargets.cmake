# Helpers that every folder uses to declare its targets the same way.

# mau_apply_defaults(target): language level, warnings and include roots of the project.
function(mau_apply_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE ${MAU_WARNINGS})
endfunction()

# mau_add_room(target SOURCES...): the static library of one folder of src/ (a room), with
# the project's defaults and src/ as its include root. The room names what it uses itself
# (target_link_libraries: PUBLIC where one of its headers includes the other room, PRIVATE
# otherwise); the layering check (cmake/check_layers.cmake) holds every #include of the
# folder to those links. Installed rooms are exported as Mau::<Name> (mau-binding-value:
# Mau::BindingValue).
function(mau_add_room target)
  add_library(${target} STATIC ${ARGN})
  mau_apply_defaults(${target})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
  string(REGEX REPLACE "^mau-" "" name ${target})
  string(REGEX MATCHALL "[a-z0-9]+" words ${name})
  set(export_name "")
  foreach(word IN LISTS words)
    string(SUBSTRING ${word} 0 1 first)
    string(SUBSTRING ${word} 1 -1 rest)
    string(TOUPPER ${first} first)
    string(APPEND export_name ${first}${rest})
  endforeach()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  set_property(GLOBAL APPEND PROPERTY MAU_ROOMS ${target})
  set_property(TARGET ${target} PROPERTY MAU_ROOM_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# mau_add_test(NAME name SOURCES ... [LIBS ...]): one GoogleTest program per subsystem,
# registered with CTest as a single test. Cross builds run it through the emulator (wine).
function(mau_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  mau_apply_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} mau-test-support mau-global-new GTest::gmock GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 600)
endfunction()

# mau_add_plugin_library(target SOURCES ... [MAP file]): a plug-in shared library that
# exports only load_mau_discord_rp (on Linux, what the version script MAP lets out; by
# default src/plugin.map). It carries its own static copy of the C++ runtime, so the
# global operator new it routes through the allocation hooks stays inside the library.
# Plug-ins built on the installed SDK get the same from Mau::PluginSdk
# (MauPluginSdkConfig.cmake.in): keep the two alike.
function(mau_add_plugin_library target)
  cmake_parse_arguments(P "" "MAP" "SOURCES;LIBS" ${ARGN})
  if(NOT P_MAP)
    set(P_MAP ${PROJECT_SOURCE_DIR}/src/plugin.map)
  endif()
  add_library(${target} SHARED ${P_SOURCES} ${PROJECT_SOURCE_DIR}/src/plugin/runtime_release.cpp)
  mau_apply_defaults(${target})
  target_link_libraries(${target} PRIVATE ${P_LIBS} mau-sdk mau-global-new)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
  else()
    target_link_options(${target} PRIVATE
      -static-libstdc++ -static-libgcc
      -Wl,--version-script=${P_MAP}
      -Wl,--exclude-libs,ALL -Wl,--no-undefined)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${P_MAP})
  endif()
endfunction()

# mau_export_check_tool(TOOL MODE FORMAT): what cmake/check_exports.cmake reads this
# build's libraries with: objdump and the PE format of the build's width on Windows, nm
# elsewhere (FORMAT empty).
function(mau_export_check_tool tool_var mode_var format_var)
  if(WIN32)
    find_program(MAU_OBJDUMP NAMES ${CMAKE_OBJDUMP} ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-objdump objdump REQUIRED)
    set(${tool_var} ${MAU_OBJDUMP} PARENT_SCOPE)
    set(${mode_var} pe PARENT_SCOPE)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(${format_var} pei-x86-64 PARENT_SCOPE)
    else()
      set(${format_var} pei-i386 PARENT_SCOPE)
    endif()
  else()
    find_program(MAU_NM NAMES ${CMAKE_NM} nm REQUIRED)
    set(${tool_var} ${MAU_NM} PARENT_SCOPE)
    set(${mode_var} elf PARENT_SCOPE)
    set(${format_var} "" PARENT_SCOPE)
  endif()
endfunction()

# mau_add_export_check(target [NAME test] [FILE file]): a test that the plug-in library
# exports exactly load_mau_discord_rp, undecorated: the PE export table on Windows
# (objdump -p), the defined dynamic symbols on Linux (nm -D), besides what the toolchain
# itself adds. On Windows the same test checks that the DLL is of the build's width (PE32
# i386 or PE32+ x86-64) and imports only from the system's DLLs. The test runs no program of
# the build, so it is labelled "static": it runs on machines that cannot run the build's
# programs. FILE checks another form of the library (its stripped release file); the test
# is named NAME, <target>-exports by default.
function(mau_add_export_check target)
  cmake_parse_arguments(E "" "NAME;FILE" "" ${ARGN})
  if(NOT E_NAME)
    set(E_NAME ${target}-exports)
  endif()
  if(NOT E_FILE)
    set(E_FILE $<TARGET_FILE:${target}>)
  endif()
  mau_export_check_tool(tool mode format)
  add_test(NAME ${E_NAME}
    COMMAND ${CMAKE_COMMAND} -DTOOL=${tool} -DMODE=${mode} -DFORMAT=${format}
            -DLIBRARY=${E_FILE} -DEXPECTED=load_mau_discord_rp
            -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
  set_tests_properties(${E_NAME} PROPERTIES LABELS static)
endfunction()

# mau_add_version_info(target DESCRIPTION text): the Windows version resource of a shipped
# binary (compiled by windres): the project's version as FileVersion and ProductVersion,
# the project's name, the vendor, the file's name and the description, as Explorer's
# Details tab shows them. Nothing elsewhere.
function(mau_add_version_info target)
  cmake_parse_arguments(V "" "DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(MAU_RC_FILE_TYPE 0x1)  # VFT_APP
  else()
    set(MAU_RC_FILE_TYPE 0x2)  # VFT_DLL
  endif()
  set(MAU_RC_TARGET ${target})
  set(MAU_RC_DESCRIPTION "${V_DESCRIPTION}")
  set(MAU_RC_COMPANY "${MAU_VENDOR}")
  set(MAU_RC_FILE_NAME "$<TARGET_FILE_NAME:${target}>")  # filled in by file(GENERATE)
  set(template ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${template} @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc INPUT ${template})
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  if(MAU_BUILD_TESTS)
    mau_add_version_check(${target}-version-resource $<TARGET_FILE:${target}>)
  endif()
endfunction()

# mau_add_version_check(test file): a test that the Windows binary file carries the
# project's version resource, read back with windres without running the binary, so
# labelled "static".
function(mau_add_version_check test file)
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} -DWINDRES=${CMAKE_RC_COMPILER} -DBINARY=${file}
            -DVERSION=${PROJECT_VERSION} -DPRODUCT=${PROJECT_NAME}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_version_resource.cmake)
  set_tests_properties(${test} PROPERTIES LABELS static)
endfunction()

# mau_add_release_files(target): the shipped form of a binary, made after every link into
# ${CMAKE_BINARY_DIR}/release: the binary stripped of symbols and debug information, with
# a debug link (.gnu_debuglink) to <file>.debug beside it, which keeps both. Debuggers
# load the .debug file when it lies next to the stripped binary. The build's own binary
# stays whole for tests and debugging. Sets MAU_RELEASE_FILE in the caller to the path of
# the stripped file.
function(mau_add_release_files target)
  get_target_property(type ${target} TYPE)
  get_target_property(prefix ${target} PREFIX)
  if(type STREQUAL "EXECUTABLE")
    set(name ${target}${CMAKE_EXECUTABLE_SUFFIX})
  elseif(type STREQUAL "SHARED_LIBRARY")
    if(prefix STREQUAL "prefix-NOTFOUND")
      set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
    endif()
    set(name ${prefix}${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    message(FATAL_ERROR "mau_add_release_files: ${target} is a ${type}")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/release)
  file(MAKE_DIRECTORY ${dir})
  # objcopy writes PE headers with the current time unless SOURCE_DATE_EPOCH says
  # otherwise; 0 is what the linker writes (--no-insert-timestamp).
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(
    OUTPUT ${dir}/${name} ${dir}/${name}.debug
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:${target}> ${name}.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${name}.debug $<TARGET_FILE:${target}>
            ${name}
    DEPENDS ${target}
    WORKING_DIRECTORY ${dir}
    COMMENT "Splitting ${name} into its release form and its debug information"
    VERBATIM)
  add_custom_target(${target}-release ALL DEPENDS ${dir}/${name} ${dir}/${name}.debug)
  set(MAU_RELEASE_FILE ${dir}/${name} PARENT_SCOPE)
endfunction()
