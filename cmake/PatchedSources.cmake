# Our changes to third-party sources, the way Debian carries its own: one
# file per fault or speed lever under patches/NAME/, applied in name order to a copy of the
# unpacked sources in the build tree (the unpacked tree under .deps/ is shared
# and stays as it was unpacked). A patch that no longer applies stops the
# configuration. A patch file begins with a line on what it changes and the
# case that shows it.
#   qv_patched_copy(NAME SOURCE_DIR OUT_VAR [BELOW N INTO DIR] FILE...)
# sets OUT_VAR to the directory holding the patched copies of FILE...
# (patched/NAME in the build tree). BELOW N applies only the patches whose
# number (the file name's leading digits) is below N, into patched/DIR: the
# gSOAP runtime's patches from 101 up make it faster without changing what
# it does, and the copy without them is the reference that proves it.
find_program(QV_PATCH patch REQUIRED)

function(qv_patched_copy name source_dir out_var)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "BELOW;INTO" "")
  set(into "${name}")
  if(DEFINED ARG_BELOW)
    if(NOT DEFINED ARG_INTO OR ARG_INTO STREQUAL name)
      message(FATAL_ERROR "qv_patched_copy(${name} BELOW ${ARG_BELOW}) needs an INTO of its own")
    endif()
    set(into "${ARG_INTO}")
  endif()
  set(stage "${PROJECT_BINARY_DIR}/patched/${into}.stage")
  set(final "${PROJECT_BINARY_DIR}/patched/${into}")
  file(REMOVE_RECURSE "${stage}")
  file(MAKE_DIRECTORY "${stage}" "${final}")
  foreach(f IN LISTS ARG_UNPARSED_ARGUMENTS)
    file(COPY "${source_dir}/${f}" DESTINATION "${stage}")
  endforeach()
  file(GLOB patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/patches/${name}/*.patch")
  list(SORT patches)
  foreach(p IN LISTS patches)
    if(DEFINED ARG_BELOW)
      get_filename_component(base "${p}" NAME)
      if(NOT base MATCHES "^([0-9]+)-")
        message(FATAL_ERROR "${p}: a patch name begins with its number")
      endif()
      if(NOT CMAKE_MATCH_1 LESS ARG_BELOW)
        continue()
      endif()
    endif()
    execute_process(COMMAND "${QV_PATCH}" -p1 --batch --forward --no-backup-if-mismatch -d "${stage}" -i "${p}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "patch ${p} does not apply to ${source_dir}:\n${out}")
    endif()
  endforeach()
  # Copied only when changed, so that a new configuration does not rebuild them.
  foreach(f IN LISTS ARG_UNPARSED_ARGUMENTS)
    file(COPY_FILE "${stage}/${f}" "${final}/${f}" ONLY_IF_DIFFERENT)
  endforeach()
  file(REMOVE_RECURSE "${stage}")
  set(${out_var} "${final}" PARENT_SCOPE)
endfunction()
