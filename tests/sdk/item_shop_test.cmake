# Builds examples/item-shop against the SDK installed from this build, as a plug-in author
# would, has mau-host load it and call its exposed function, and the SDK's mau-validate
# check it. Run with cmake -P:
#   -DBUILD_DIR=<this build> -DWORK_DIR=<scratch folder> -DMAU_HOST=<mau-host>
#   -DCXX=<C++ compiler> [-DCXX_LAUNCHER=ccache] [-DTOOLCHAIN=<toolchain file>]
#   -DGENERATOR=<generator> -DCHECK_EXPORTS=<cmake/check_exports.cmake>
#   -DTOOL=<nm|objdump> -DMODE=<elf|pe> -DFORMAT=<pei-...|empty> (as check_exports.cmake)
#   -DNM=<nm of the toolchain>; ELF also: -DREADELF=<readelf>
#   [-DEMULATOR=<runner|arguments>] [-DPATH_PREFIX=<what the runner puts before a path>]
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

# The SDK component alone, as the sdk archive holds it.
run("installing the SDK" ${CMAKE_COMMAND} --install ${BUILD_DIR} --component sdk --prefix ${prefix})

# Every installed header compiles on its own: a public header that includes a private
# one, or one that was left out, fails here.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*.h)
set(all "")
foreach(header IN LISTS headers)
  string(APPEND all "#include \"${header}\"\n")
endforeach()
file(WRITE ${WORK_DIR}/all_headers.cpp "${all}")
run("compiling the installed headers" ${CXX} -std=c++20 -fsyntax-only -I${prefix}/include
    -I${prefix}/include/mau-sdk ${WORK_DIR}/all_headers.cpp)

# The Discord client is this plug-in's own, not the SDK's: no header of it is installed, and
# no installed library defines or names anything of it (namespace mau::discord).
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
list(FILTER installed INCLUDE REGEX "(^|/)discord/")
if(installed)
  message(FATAL_ERROR "the installed SDK holds files of the Discord client: ${installed}")
endif()
file(GLOB libraries ${prefix}/lib/*.a)
foreach(library IN LISTS libraries)
  run("listing the symbols of ${library}" ${NM} -C ${library})
  string(REGEX MATCHALL "[^\n]*mau::discord::[^\n]*" symbols "${out}")
  if(symbols)
    list(JOIN symbols "\n  " symbols)
    message(FATAL_ERROR "the installed ${library} holds the Discord client's symbols:\n  ${symbols}")
  endif()
endforeach()

# The example as shipped, configured and built outside the tree.
set(example ${prefix}/examples/item-shop)
set(options -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix})
if(TOOLCHAIN)
  # A cross toolchain confines find_package to its own root: name the package's folder.
  list(APPEND options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
       -DMauPluginSdk_DIR=${prefix}/lib/cmake/MauPluginSdk)
else()
  list(APPEND options -DCMAKE_CXX_COMPILER=${CXX})
endif()
if(CXX_LAUNCHER)
  list(APPEND options -DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER})
endif()
run("configuring examples/item-shop" ${CMAKE_COMMAND} -S ${example} -B ${WORK_DIR}/build ${options})
run("building examples/item-shop" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
file(GLOB plugin ${WORK_DIR}/build/*item-shop.so ${WORK_DIR}/build/*item-shop.dll)
if(NOT plugin)
  message(FATAL_ERROR "the example's build made no plug-in library")
endif()

# A plug-in like the tree's own: exactly the one export, and its own copy of the C++
# runtime rather than the host's (on Windows: imports from system DLLs only).
run("checking the plug-in's exports" ${CMAKE_COMMAND} -DTOOL=${TOOL} -DMODE=${MODE}
    -DFORMAT=${FORMAT} -DLIBRARY=${plugin} -DEXPECTED=load_mau_discord_rp -P ${CHECK_EXPORTS})
if(MODE STREQUAL "elf")
  run("reading the plug-in's dynamic section" ${READELF} -d ${plugin})
  if(out MATCHES "libstdc\\+\\+")
    message(FATAL_ERROR "the example plug-in needs the shared C++ runtime:\n${out}")
  endif()
endif()

# mau-host loads it and calls its function: an item of the catalog, then one that is not.
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(host ${emulator} ${MAU_HOST} --plugin ${PATH_PREFIX}${plugin}
         --resources ${PATH_PREFIX}${example}/resources --call GetItem)
run("calling GetItem" ${host} --url /items/2)
string(STRIP "${out}" answer)
set(expected [[{"function":"GetItem","status":0,"result":{"id":2,"name":"Ember Cloak","price":1250}}]])
if(NOT answer STREQUAL expected)
  message(FATAL_ERROR "GetItem /items/2 answered\n  ${answer}\nexpected\n  ${expected}")
endif()
execute_process(COMMAND ${host} --url /items/9 RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
string(STRIP "${out}" answer)
set(expected [[{"function":"GetItem","status":404,"statusText":"Not Found","error":"no item with id 9"}]])
if(NOT status EQUAL 1 OR NOT answer STREQUAL expected)
  message(FATAL_ERROR "GetItem /items/9 exited with ${status} and answered\n  ${answer}\n"
                      "expected exit status 1 and\n  ${expected}\n${err}")
endif()
# The SDK's own validator passes it: every rule of the host's contract holds.
file(GLOB validator ${prefix}/bin/mau-validate ${prefix}/bin/mau-validate.exe)
if(NOT validator)
  message(FATAL_ERROR "the installed SDK holds no bin/mau-validate")
endif()
run("validating item-shop with the SDK's mau-validate" ${emulator} ${validator}
    ${PATH_PREFIX}${plugin} --resources ${PATH_PREFIX}${example}/resources --seed 1)
message(STATUS "item-shop built against the installed SDK; mau-host called GetItem; "
               "mau-validate passed it")
