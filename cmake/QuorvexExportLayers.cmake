# quorvex_export_layers(TARGET name INPUT doc.psd OUTPUT_DIR dir [OPTIONS ...])
#
# A target in ALL that writes every layer of INPUT into OUTPUT_DIR with
# quorvex::quorvex. INPUT is taken from the current source directory and
# OUTPUT_DIR from the current binary directory when they are relative.
# OPTIONS go on quorvex's command line before the document (naming options
# such as -layernum or -metatofn; -srgb, -cmykprofile FILE with an absolute
# FILE, as quorvex runs in OUTPUT_DIR).
#
# The layer files are named by the document's content: at configure time
# quorvex -list names them, and they are declared as what the export makes,
# so that deleting one exports again and the clean target removes them. The
# document is a configure dependency: when it changes, the names are listed
# again.
#
# quorvex runs in OUTPUT_DIR with -update (files whose bytes do not change
# keep their time) and -threads 1 (the build runs many at once), and writes
# the manifest to ${CMAKE_CURRENT_BINARY_DIR}/<name>.quorvex.json, the
# target's QUORVEX_MANIFEST property. -update may leave every file's time
# alone, so the command touches a stamp file of its own,
# <name>.quorvex.stamp, once quorvex has succeeded: that is what the build
# tool compares with the document.
function(quorvex_export_layers)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;INPUT;OUTPUT_DIR" "OPTIONS")
  foreach(required TARGET INPUT OUTPUT_DIR)
    if(NOT arg_${required})
      message(FATAL_ERROR "quorvex_export_layers: ${required} is required")
    endif()
  endforeach()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorvex_export_layers: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(input "${arg_INPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output_dir "${arg_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}.quorvex.json")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}.quorvex.stamp")

  # The files the export will write, as the build's own run names them.
  file(MAKE_DIRECTORY "${output_dir}")
  get_target_property(quorvex quorvex::quorvex LOCATION)
  execute_process(
    COMMAND "${quorvex}" -list ${arg_OPTIONS} -- "${input}"
    WORKING_DIRECTORY "${output_dir}"
    RESULT_VARIABLE listed_status OUTPUT_VARIABLE listed ERROR_VARIABLE reasons)
  set(files "")
  set(listed_text "${listed}")
  if(listed_status EQUAL 0)
    # One name a line; a ';' in a name is one character, not two elements.
    string(REPLACE ";" "\\;" listed "${listed}")
    string(REPLACE "\n" ";" names "${listed}")
    foreach(name IN LISTS names)
      if(NOT name STREQUAL "")
        list(APPEND files "${output_dir}/${name}")
      endif()
    endforeach()
  else()
    # The export itself fails with the same reason, and names it.
    message(WARNING "quorvex_export_layers: quorvex -list ${arg_INPUT}: ${reasons}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")

  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${manifest}" ${files}
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    # In the folder, so that the manifest names the files as they are there.
    COMMAND "${CMAKE_COMMAND}" -E chdir "${output_dir}"
            "$<TARGET_FILE:quorvex::quorvex>" -update -threads 1 -manifest "${manifest}"
            ${arg_OPTIONS} -- "${input}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    # A new quorvex may write other bytes: the layers are exported again.
    DEPENDS "${input}" "$<TARGET_FILE:quorvex::quorvex>"
    COMMENT "Exporting the layers of ${arg_INPUT}"
    VERBATIM)
  add_custom_target(${arg_TARGET} ALL DEPENDS "${stamp}")
  set_target_properties(${arg_TARGET} PROPERTIES QUORVEX_MANIFEST "${manifest}")

  # Ninja runs the export when one of its outputs is missing; make looks at
  # the stamp only, so a step of its own drops the stamp when a layer file
  # is gone.
  if(NOT CMAKE_GENERATOR MATCHES "Ninja" AND files)
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${arg_TARGET}.quorvex.files")
    file(WRITE "${list_file}" "${listed_text}")
    get_property(module_dir GLOBAL PROPERTY QUORVEX_CMAKE_MODULE_DIR)
    add_custom_target(${arg_TARGET}_files
      COMMAND "${CMAKE_COMMAND}" "-DSTAMP=${stamp}" "-DLIST=${list_file}" "-DDIR=${output_dir}"
              -P "${module_dir}/QuorvexLayerFilesCheck.cmake"
      VERBATIM)
    add_dependencies(${arg_TARGET} ${arg_TARGET}_files)
  endif()
endfunction()

set_property(GLOBAL PROPERTY QUORVEX_CMAKE_MODULE_DIR "${CMAKE_CURRENT_LIST_DIR}")
