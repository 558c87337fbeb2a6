# Our fixes to third-party sources, the way Debian carries its own: one file
# per fault under patches/NAME/, applied in name order to a copy of the
# unpacked sources in the build tree (the unpacked tree under .deps/ is shared
# and stays as it was unpacked). A patch that no longer applies stops the
# configuration. A patch file begins with a line on what it mends and the
# fixture that fails without it.
#   qv_patched_copy(NAME SOURCE_DIR OUT_VAR FILE...)
# sets OUT_VAR to the directory holding the patched copies of FILE...
find_program(QV_PATCH patch REQUIRED)

function(qv_patched_copy name source_dir out_var)
  set(stage "${PROJECT_BINARY_DIR}/patched/${name}.stage")
  set(final "${PROJECT_BINARY_DIR}/patched/${name}")
  file(REMOVE_RECURSE "${stage}")
  file(MAKE_DIRECTORY "${stage}" "${final}")
  foreach(f IN LISTS ARGN)
    file(COPY "${source_dir}/${f}" DESTINATION "${stage}")
  endforeach()
  file(GLOB patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/patches/${name}/*.patch")
  list(SORT patches)
  foreach(p IN LISTS patches)
    execute_process(COMMAND "${QV_PATCH}" -p1 --batch --forward --no-backup-if-mismatch -d "${stage}" -i "${p}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "patch ${p} does not apply to ${source_dir}:\n${out}")
    endif()
  endforeach()
  # Copied only when changed, so that a new configuration does not rebuild them.
  foreach(f IN LISTS ARGN)
    file(COPY_FILE "${stage}/${f}" "${final}/${f}" ONLY_IF_DIFFERENT)
  endforeach()
  file(REMOVE_RECURSE "${stage}")
  set(${out_var} "${final}" PARENT_SCOPE)
endfunction()
