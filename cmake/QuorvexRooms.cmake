# The rooms of the source tree, each a library that may use only the rooms
# it links. A room's headers are seen through an include root of its own in
# the build tree (one link per header), never through the source tree, so
# that including a header of a room not linked fails to build.

get_filename_component(QUORVEX_ROOMS_SOURCE "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# quorvex_room_headers(TARGET <target> FOLDER <folder> [HEADERS h...] [EXCLUDE h...])
# Gives <target> (PUBLIC, or INTERFACE for a library without sources) the
# root under which "<folder>/<header>" names each header of the folder
# (or only HEADERS), but those in EXCLUDE.
function(quorvex_room_headers)
  cmake_parse_arguments(ROOM "" "TARGET;FOLDER" "HEADERS;EXCLUDE" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/rooms/${ROOM_TARGET})
  if(ROOM_HEADERS)
    set(headers ${ROOM_HEADERS})
  else()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${QUORVEX_ROOMS_SOURCE}/${ROOM_FOLDER}
         ${QUORVEX_ROOMS_SOURCE}/${ROOM_FOLDER}/*.h)
  endif()
  if(ROOM_EXCLUDE)
    list(REMOVE_ITEM headers ${ROOM_EXCLUDE})
  endif()
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${ROOM_FOLDER})
  foreach(header IN LISTS headers)
    file(CREATE_LINK ${QUORVEX_ROOMS_SOURCE}/${ROOM_FOLDER}/${header} ${root}/${ROOM_FOLDER}/${header}
         SYMBOLIC)
  endforeach()
  get_target_property(type ${ROOM_TARGET} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${ROOM_TARGET} INTERFACE ${root})
  else()
    target_include_directories(${ROOM_TARGET} PUBLIC ${root})
  endif()
endfunction()
