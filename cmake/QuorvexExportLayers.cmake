# quorvex_export_layers(TARGET name INPUT doc.psd OUTPUT_DIR dir [OPTIONS ...])
#
# A target in ALL that writes every layer of INPUT into OUTPUT_DIR with
# quorvex::quorvex. INPUT is taken from the current source directory and
# OUTPUT_DIR from the current binary directory when they are relative.
# OPTIONS go on quorvex's command line before the document (naming options
# such as -layernum or -metatofn; -srgb, -cmykprofile FILE with an absolute
# FILE, as quorvex runs in OUTPUT_DIR).
#
# quorvex runs in OUTPUT_DIR with -update (files whose bytes do not change
# keep their time) and -threads 1 (the build runs many at once), and writes
# the manifest to ${CMAKE_CURRENT_BINARY_DIR}/<name>.quorvex.json, the
# target's QUORVEX_MANIFEST property. -update may leave the manifest's time
# alone too, so the command touches a stamp file of its own,
# <name>.quorvex.stamp, once quorvex has succeeded: that is what the build
# tool compares with the document. The layer files are named by the
# document's content and are not declared; what uses them reads the
# manifest.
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
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${manifest}"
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
endfunction()
