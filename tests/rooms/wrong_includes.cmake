# Each room sees only the headers of the rooms it links: a header of any
# other room must not compile in its place, while its own do.
#   cmake -DCOMPILER=c++ -DROOMS=<file> -DWORK=<dir> -P wrong_includes.cmake
# ROOMS holds one line per room: its name, then its include directories
# separated by ';', after a '|'.
file(STRINGS ${ROOMS} lines)
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" fields "${line}")
  list(POP_FRONT fields room)
  set(flags_${room} "")
  foreach(dir IN LISTS fields)
    list(APPEND flags_${room} "-I${dir}")
  endforeach()
endforeach()

# room | header | whether it may include it
set(cases
  "psd|psd/psd_document.h|yes"
  "psd|shape/layer_shape.h|no"
  "psd|naming/output_names.h|no"
  "shape|psd/pixel_types.h|yes"
  "shape|psd/psd_document.h|no"
  "shape|psd/layer_record.h|no"
  "naming|psd/psd_document.h|yes"
  "naming|output/layer_writer.h|no"
  "naming|pipeline/run_report.h|no"
  "output|output/layer_writer.h|yes"
  "output|psd/psd_document.h|no"
  "output|psd/pixel_types.h|no"
  "output|naming/layer_names.h|no"
  "pipeline|output/layer_writer.h|yes"
  "pipeline|shape/layer_shape.h|yes"
  "pipeline|cli/report_printer.h|no"
  "pipeline|cli/manifest.h|no"
  "cli|pipeline/stream_export.h|yes")

file(MAKE_DIRECTORY ${WORK})
set(failures 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 room)
  list(GET fields 1 header)
  list(GET fields 2 allowed)
  string(MAKE_C_IDENTIFIER "${room}_${header}" name)
  set(source ${WORK}/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${flags_${room}} ${source}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(allowed STREQUAL "yes" AND NOT result EQUAL 0)
    message("${room}/ cannot include its own ${header}")
    math(EXPR failures "${failures} + 1")
  elseif(allowed STREQUAL "no" AND result EQUAL 0)
    message("${room}/ can include ${header}, which it must not use")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} room rules broken")
endif()
