# Generates the heartbeat client stubs and serialisers at build time from the
# service definition in server_link/. Nothing generated is committed.
set(QV_SERVICE_NAMESPACE "http://tempuri.org/" CACHE STRING
    "Service namespace URI of the heartbeat service (ends in /); also the SOAPAction prefix")

set(_dir "${PROJECT_SOURCE_DIR}/server_link")
file(STRINGS "${_dir}/heartbeat_operations.txt" _lines REGEX "^[A-Za-z]")
# The list is read here, at configure time: a change to it alone configures
# again at the next build, which rewrites the definition and the stubs.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_dir}/heartbeat_operations.txt")
set(QV_OPERATIONS "")
set(_ops "")
foreach(_line IN LISTS _lines)
  string(REGEX REPLACE "[ \t]+" ";" _f "${_line}")
  list(GET _f 0 _op)
  list(GET _f 1 _child)
  list(GET _f 2 _record)
  list(APPEND _ops "${_op}")
  string(APPEND QV_OPERATIONS
    "struct _ns1__${_op} { struct ns1__${_record}* ${_child} 0; };\n"
    "struct _ns1__${_op}Response { struct ns1__HBRespond* ${_op}Result 0; };\n")
endforeach()
foreach(_binding ns1 ns2)
  foreach(_op IN LISTS _ops)
    string(APPEND QV_OPERATIONS
      "//gsoap ${_binding} service method-style: ${_op} document\n"
      "//gsoap ${_binding} service method-encoding: ${_op} literal\n"
      "//gsoap ${_binding} service method-action: ${_op} ${QV_SERVICE_NAMESPACE}${_op}\n"
      "int __${_binding}__${_op}(struct _ns1__${_op}* ns1__${_op}, "
      "struct _ns1__${_op}Response* ns1__${_op}Response);\n")
  endforeach()
endforeach()

set(QV_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
file(MAKE_DIRECTORY "${QV_GENERATED_DIR}")
configure_file("${_dir}/heartbeat_service.h.in" "${QV_GENERATED_DIR}/heartbeat_service.h" @ONLY)
configure_file("${_dir}/service_namespace.h.in" "${QV_GENERATED_DIR}/service_namespace.h" @ONLY)

set(QV_GENERATED_SOURCES "${QV_GENERATED_DIR}/soapC.cpp" "${QV_GENERATED_DIR}/soapClient.cpp")
add_custom_command(
  OUTPUT ${QV_GENERATED_SOURCES} "${QV_GENERATED_DIR}/soapH.h" "${QV_GENERATED_DIR}/soapStub.h"
  COMMAND "${QV_SOAPCPP2}" -C -L -x -w -d "${QV_GENERATED_DIR}" "${QV_GENERATED_DIR}/heartbeat_service.h"
          > "${QV_GENERATED_DIR}/soapcpp2.log" 2>&1
  COMMAND "${CMAKE_COMMAND}" -E remove -f "${QV_GENERATED_DIR}/Heartbeat.nsmap" "${QV_GENERATED_DIR}/Heartbeat2.nsmap"
  DEPENDS "${QV_GENERATED_DIR}/heartbeat_service.h"
  COMMENT "Generating heartbeat stubs with soapcpp2")
