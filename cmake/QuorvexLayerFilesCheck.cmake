# cmake -DSTAMP=stamp -DLIST=names -DDIR=dir -P QuorvexLayerFilesCheck.cmake
# Removes STAMP when one of the files LIST names (one a line, in DIR) is
# missing, so that the export runs again.
file(STRINGS "${LIST}" names)
foreach(name IN LISTS names)
  if(NOT EXISTS "${DIR}/${name}")
    file(REMOVE "${STAMP}")
    break()
  endif()
endforeach()
