# The layering check. Every room of src/ (mau_add_room) and the C boundary (mau-abi) name
# what they use with target_link_libraries; a build does not stop an #include that reaches
# past those links, so the test "layers" does. This file writes the rooms, their folders
# and their links as this build declares them to layers.cmake in the build folder, and
# registers the test, which runs cmake/check_layers.cmake on them. It runs no program of
# the build, so it is labelled "static" and runs wherever the tests do.
get_property(mau_layer_rooms GLOBAL PROPERTY MAU_ROOMS)
list(PREPEND mau_layer_rooms mau-abi)
set_property(TARGET mau-abi PROPERTY MAU_ROOM_FOLDER ${PROJECT_SOURCE_DIR}/include/mau)

# Only links to other rooms count; generator expressions around them ($<LINK_ONLY:...>,
# which a static library's PRIVATE link leaves in its interface) are kept out of the
# public list.
function(mau_layer_links target property out)
  get_target_property(items ${target} ${property})
  set(links "")
  foreach(item IN LISTS items)
    if(item IN_LIST mau_layer_rooms)
      list(APPEND links ${item})
    endif()
  endforeach()
  set(${out} "${links}" PARENT_SCOPE)
endfunction()

set(mau_layer_text "# The rooms of this build and their links, written by cmake/MauLayers.cmake.\n")
string(APPEND mau_layer_text "set(MAU_LAYER_ROOMS \"${mau_layer_rooms}\")\n")
foreach(room IN LISTS mau_layer_rooms)
  get_target_property(folder ${room} MAU_ROOM_FOLDER)
  get_target_property(type ${room} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    mau_layer_links(${room} INTERFACE_LINK_LIBRARIES uses)
  else()
    mau_layer_links(${room} LINK_LIBRARIES uses)
  endif()
  mau_layer_links(${room} INTERFACE_LINK_LIBRARIES public)
  string(APPEND mau_layer_text
    "set(MAU_LAYER_FOLDER_${room} \"${folder}\")\n"
    "set(MAU_LAYER_USES_${room} \"${uses}\")\n"
    "set(MAU_LAYER_PUBLIC_${room} \"${public}\")\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/layers.cmake "${mau_layer_text}")

if(MAU_BUILD_TESTS)
  add_test(NAME layers
    COMMAND ${CMAKE_COMMAND} -DLAYERS=${CMAKE_BINARY_DIR}/layers.cmake
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
  set_tests_properties(layers PROPERTIES LABELS static)
endif()
