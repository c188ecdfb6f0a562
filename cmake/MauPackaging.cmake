# Install rules and the release packages, built by CPack (./run package). Three install
# components, one archive each:
#
#   runtime  mau-discord-rp-<version>-<platform>         for a host vendor and a player:
#            the plug-in library, mau-host, fake-discord and mau-validate (stripped, each
#            with a debug link to its .debug file), include/mau (the C boundary), the
#            example resources and session to try it with, README.md, LICENSE and
#            THIRD-PARTY-NOTICES.txt
#   debug    mau-discord-rp-<version>-<platform>-debug   the .debug files of those binaries
#   sdk      mau-discord-rp-<version>-sdk-<platform>     for a plug-in author: the SDK
#            library, its public headers, the CMake package MauPluginSdk, the sources every
#            plug-in compiles in, mau-validate (bin/), the item-shop example, README.md,
#            LICENSE and notices
#
# Every archive holds one folder, mau-discord-rp-<version>-<platform>, so that any of them
# unpack into the same place: the debug files then lie beside their binaries, where
# debuggers look for them. Component archives list their files sorted by name; ./run
# package sets the time stamps (SOURCE_DATE_EPOCH), the time zone and the owner.
include(CMakePackageConfigHelpers)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(MAU_PACKAGE_PLATFORM windows-x64)
  else()
    set(MAU_PACKAGE_PLATFORM windows-x86)
  endif()
  set(MAU_PACKAGE_FORMAT ZIP)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" MAU_PACKAGE_PLATFORM)
  set(MAU_PACKAGE_FORMAT TGZ)
endif()
set(MAU_PACKAGE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${MAU_PACKAGE_PLATFORM})

# Folders get the same permissions whatever the umask of the one who installs.
set(MAU_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${MAU_DIRECTORY_PERMISSIONS})

# ---------------------------------------------------------------- notices

# THIRD-PARTY-NOTICES.txt: what the binaries of this platform's packages contain of other
# projects, with their licenses, assembled from packaging/notices/.
set(notices_dir ${PROJECT_SOURCE_DIR}/packaging/notices)
if(WIN32)
  set(MAU_GCC_RUNTIME_USERS "mau-host, fake-discord and mau-validate, which\ncarry the same runtime linked statically")
  set(notice_parts rapidjson.txt gcc-runtime.txt mingw-w64.txt libyaml-header.txt
                   ${MAU_LIBYAML_SOURCE}/License)
else()
  set(MAU_GCC_RUNTIME_USERS "mau-host, fake-discord and mau-validate, which use\nthe system's libstdc++ and libgcc and carry GCC's start-up code (crtbegin, crtend), under the\nsame license")
  set(notice_parts rapidjson.txt gcc-runtime.txt)
endif()
set(title "Third-party notices of ${PROJECT_NAME} ${PROJECT_VERSION} (${MAU_PACKAGE_PLATFORM})")
string(LENGTH "${title}" length)
string(REPEAT "=" ${length} underline)
set(notices "${title}\n${underline}\n\n")
string(APPEND notices "The binaries of these packages contain code of the following projects, under\n")
string(APPEND notices "their own licenses. ${PROJECT_NAME} itself is under the MIT License (LICENSE).\n")
foreach(part IN LISTS notice_parts)
  cmake_path(ABSOLUTE_PATH part BASE_DIRECTORY ${notices_dir})
  file(READ ${part} text)
  if(part MATCHES "/License$")
    string(APPEND notices "${text}")  # a project's own license file, unchanged
  else()
    string(CONFIGURE "${text}" text @ONLY)
    string(APPEND notices "\n\n${text}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${part})
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt.new "${notices}")
configure_file(${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt.new
               ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt COPYONLY)

# The packages' README: loading, trying, real Discord, debugging, the SDK.
configure_file(${PROJECT_SOURCE_DIR}/packaging/README.md.in ${CMAKE_BINARY_DIR}/README.md @ONLY)

set(MAU_PACKAGE_TEXTS ${CMAKE_BINARY_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
                      ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)

# ---------------------------------------------------------------- runtime and debug

# The shipped files are checked as shipped, without running them (labels "static" and
# "release"; ./run package runs them on every package build): the stripped plug-in still
# exports exactly its one function and stays under 1 MiB, and each stripped Windows binary
# still carries its version resource.
enable_testing()
foreach(target mau-discord-rp mau-host fake-discord mau-validate)
  mau_add_release_files(${target})
  install(PROGRAMS ${MAU_RELEASE_FILE} DESTINATION . COMPONENT runtime)
  install(FILES ${MAU_RELEASE_FILE}.debug DESTINATION . COMPONENT debug)
  if(target STREQUAL "mau-validate")
    # Plug-in authors check their own libraries with it: the SDK carries it too.
    install(PROGRAMS ${MAU_RELEASE_FILE} DESTINATION bin COMPONENT sdk)
  endif()
  if(target STREQUAL "mau-discord-rp")
    mau_add_export_check(${target} NAME release-${target}-exports FILE ${MAU_RELEASE_FILE})
    set_property(TEST release-${target}-exports APPEND PROPERTY LABELS release)
    # The library a host vendor ships stays small: under 1 MiB stripped, as the shipped
    # configuration builds it (sanitizer builds are larger by design).
    if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      add_test(NAME release-${target}-size
        COMMAND ${CMAKE_COMMAND} -DFILE=${MAU_RELEASE_FILE} -DBELOW=1048576
                -P ${PROJECT_SOURCE_DIR}/cmake/check_file_size.cmake)
      set_tests_properties(release-${target}-size PROPERTIES LABELS "static;release")
    endif()
  endif()
  if(WIN32)
    mau_add_version_check(release-${target}-version-resource ${MAU_RELEASE_FILE})
    set_property(TEST release-${target}-version-resource APPEND PROPERTY LABELS release)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/include/mau/abi_macros.h
              ${PROJECT_SOURCE_DIR}/include/mau/plugin_abi.h
        DESTINATION include/mau COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/resources ${PROJECT_SOURCE_DIR}/examples/resources-ja
        DESTINATION examples COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/examples/sessions/demo.jsonl
        DESTINATION examples/sessions COMPONENT runtime)
install(FILES ${MAU_PACKAGE_TEXTS} DESTINATION . COMPONENT runtime)

# ---------------------------------------------------------------- sdk

set(MAU_SDK_CMAKE_DIR lib/cmake/MauPluginSdk)
set(MAU_SDK_SHARE_DIR share/mau-plugin-sdk)
# The SDK's rooms, behind Mau::PluginSdk; the Discord client (mau-discord) is this
# plug-in's own and is not installed.
install(TARGETS mau-sdk mau-abi ${MAU_SDK_ROOMS} mau-yaml EXPORT MauPluginSdk
        ARCHIVE DESTINATION lib COMPONENT sdk
        FILE_SET abi DESTINATION include COMPONENT sdk
        FILE_SET HEADERS DESTINATION include/mau-sdk COMPONENT sdk)
install(EXPORT MauPluginSdk NAMESPACE Mau:: FILE MauPluginSdkTargets.cmake
        DESTINATION ${MAU_SDK_CMAKE_DIR} COMPONENT sdk)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MauPluginSdkConfig.cmake.in
  ${CMAKE_BINARY_DIR}/MauPluginSdkConfig.cmake
  INSTALL_DESTINATION ${MAU_SDK_CMAKE_DIR}
  PATH_VARS MAU_SDK_SHARE_DIR)
# The SDK of one major version keeps its interface; the package also refuses a consumer of
# another pointer width.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/MauPluginSdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/MauPluginSdkConfig.cmake
              ${CMAKE_BINARY_DIR}/MauPluginSdkConfigVersion.cmake
        DESTINATION ${MAU_SDK_CMAKE_DIR} COMPONENT sdk)
# What every plug-in compiles and links in (see MauPluginSdkConfig.cmake.in).
install(FILES ${PROJECT_SOURCE_DIR}/src/platform/global_new.cpp
              ${PROJECT_SOURCE_DIR}/src/plugin/runtime_release.cpp
              ${PROJECT_SOURCE_DIR}/src/plugin.map
        DESTINATION ${MAU_SDK_SHARE_DIR} COMPONENT sdk)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/item-shop DESTINATION examples COMPONENT sdk)
install(FILES ${MAU_PACKAGE_TEXTS} DESTINATION . COMPONENT sdk)

# ---------------------------------------------------------------- CPack

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "${MAU_VENDOR}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${MAU_PACKAGE_NAME})
set(CPACK_GENERATOR ${MAU_PACKAGE_FORMAT})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime debug sdk)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_RUNTIME_FILE_NAME ${MAU_PACKAGE_NAME})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${MAU_PACKAGE_NAME}-debug)
set(CPACK_ARCHIVE_SDK_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-sdk-${MAU_PACKAGE_PLATFORM})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${MAU_DIRECTORY_PERMISSIONS})
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
