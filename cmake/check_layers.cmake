# Checks every #include of the rooms of src/ and of include/mau against the links the build
# declares for them (LAYERS, written by cmake/MauLayers.cmake): a file may include the
# headers of its own room and of the rooms its links reach, where a PUBLIC link carries on
# to that room's own PUBLIC links and a PRIVATE one stops there, as include paths do. The
# links themselves may not run in a circle. Prints every include that breaks the rule,
# naming the file, the include and the rule, and fails.
#
#   cmake -DLAYERS=build/linux/layers.cmake -DSOURCE_DIR=. -P cmake/check_layers.cmake
cmake_minimum_required(VERSION 3.25)
include(${LAYERS})

# The rooms reached from the rooms of start (themselves included) by following the links of
# kind: PUBLIC for what a room's users reach through it, USES for every room its links
# lead to (a room is among those only when its links run in a circle).
function(rooms_reached start kind out)
  set(seen "")
  set(queue ${start})
  while(queue)
    list(POP_FRONT queue next)
    if(NOT next IN_LIST seen)
      list(APPEND seen ${next})
      list(APPEND queue ${MAU_LAYER_${kind}_${next}})
    endif()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# The room of a file: the room whose folder is the longest one that holds it.
function(room_of file out)
  set(best "")
  set(best_length 0)
  foreach(room IN LISTS MAU_LAYER_ROOMS)
    set(folder "${MAU_LAYER_FOLDER_${room}}/")
    string(LENGTH "${folder}" length)
    string(FIND "${file}" "${folder}" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best ${room})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(describe_links room out)
  set(parts "")
  foreach(link IN LISTS MAU_LAYER_USES_${room})
    if(link IN_LIST MAU_LAYER_PUBLIC_${room})
      list(APPEND parts "${link} (PUBLIC)")
    else()
      list(APPEND parts "${link} (PRIVATE)")
    endif()
  endforeach()
  if(parts)
    list(JOIN parts ", " text)
  else()
    set(text "nothing")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(room IN LISTS MAU_LAYER_ROOMS)
  rooms_reached("${MAU_LAYER_USES_${room}}" USES through)
  if(room IN_LIST through)
    describe_links(${room} links)
    list(APPEND failures
      "the links of ${room} come back to it (it links ${links}): rooms use one another in one direction only")
  endif()
  set(reach ${room})
  foreach(link IN LISTS MAU_LAYER_USES_${room})
    rooms_reached(${link} PUBLIC exposed)
    list(APPEND reach ${exposed})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(MAU_LAYER_REACH_${room} "${reach}")
endforeach()

set(source_root ${SOURCE_DIR}/src)
set(include_root ${SOURCE_DIR}/include)
foreach(room IN LISTS MAU_LAYER_ROOMS)
  file(GLOB_RECURSE files LIST_DIRECTORIES false
       "${MAU_LAYER_FOLDER_${room}}/*.h" "${MAU_LAYER_FOLDER_${room}}/*.cpp"
       "${MAU_LAYER_FOLDER_${room}}/*.c")
  list(SORT files)
  foreach(file IN LISTS files)
    room_of(${file} owner)
    if(NOT owner STREQUAL room)
      continue()  # a file of an inner room, checked with that room
    endif()
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    cmake_path(GET file PARENT_PATH here)
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\1;\\2" parts "${line}")
      list(GET parts 0 quote)
      list(GET parts 1 name)
      # Where the compiler finds it among ours: beside the file (quoted only), then in the
      # include roots. Anything else is a system or third-party header.
      set(target "")
      if(quote STREQUAL "\"" AND EXISTS ${here}/${name})
        set(target ${here}/${name})
      elseif(EXISTS ${source_root}/${name})
        set(target ${source_root}/${name})
      elseif(EXISTS ${include_root}/${name})
        set(target ${include_root}/${name})
      endif()
      if(target STREQUAL "")
        continue()
      endif()
      cmake_path(NORMAL_PATH target)
      room_of(${target} used)
      if(used STREQUAL "" OR used IN_LIST MAU_LAYER_REACH_${room})
        continue()
      endif()
      describe_links(${room} links)
      list(APPEND failures
        "${shown} includes \"${name}\" of ${used}, but ${room} links ${links}: a room includes only its own headers and those of the rooms its links reach")
    endforeach()
  endforeach()
endforeach()

if(failures)
  foreach(failure IN LISTS failures)
    message("layers: ${failure}")
  endforeach()
  list(LENGTH failures count)
  message(FATAL_ERROR "layers: ${count} include(s) or link(s) against the rooms' links; "
                      "src/CMakeLists.txt draws them")
endif()
list(LENGTH MAU_LAYER_ROOMS count)
message(STATUS "layers: every include of the ${count} rooms follows their links")
