# gSOAP's runtime and TinyXML, compiled from Debian's source packages into the
# library itself (scripts/install-deps.sh unpacks them), so that the player
# gets one self-contained file whose only dependencies are libc, libstdc++
# and the platform's libraries.
set(QV_DEPS_DIR "${PROJECT_SOURCE_DIR}/.deps" CACHE PATH "Unpacked gSOAP and TinyXML sources")
set(QV_GSOAP_SRC "${QV_DEPS_DIR}/gsoap/gsoap")
set(QV_TINYXML_SRC "${QV_DEPS_DIR}/tinyxml")
foreach(f "${QV_GSOAP_SRC}/stdsoap2.cpp" "${QV_TINYXML_SRC}/tinyxml.cpp")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "${f} is missing: run scripts/install-deps.sh first")
  endif()
endforeach()

# Built from patched copies in the build tree (patches/gsoap, patches/tinyxml).
include(${CMAKE_CURRENT_LIST_DIR}/PatchedSources.cmake)
qv_patched_copy(gsoap "${QV_GSOAP_SRC}" QV_GSOAP_SRC stdsoap2.cpp stdsoap2.h)
qv_patched_copy(tinyxml "${QV_TINYXML_SRC}" QV_TINYXML_SRC
                tinyxml.cpp tinyxml.h tinyxmlparser.cpp tinyxmlerror.cpp tinystr.cpp tinystr.h)

find_program(QV_SOAPCPP2 soapcpp2 REQUIRED)
execute_process(COMMAND "${QV_SOAPCPP2}" -V OUTPUT_VARIABLE _soapcpp2_version
                ERROR_VARIABLE _soapcpp2_version)
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" _soapcpp2_version "${_soapcpp2_version}")
file(STRINGS "${QV_GSOAP_SRC}/stdsoap2.h" _runtime_version REGEX "^#define GSOAP_VERSION ")
string(REGEX MATCH "[0-9]+" _runtime_version "${_runtime_version}")
string(REPLACE "." ";" _v "${_soapcpp2_version}")
list(GET _v 0 _a)
list(GET _v 1 _b)
list(GET _v 2 _c)
math(EXPR _expected "${_a} * 100000 + ${_b} * 1000 + ${_c}")
if(NOT _expected EQUAL _runtime_version)
  message(FATAL_ERROR "soapcpp2 ${_soapcpp2_version} does not match the runtime source (${_runtime_version})")
endif()

# Without TLS and compression; the namespace table is handed to each context.
# A report is one small document/literal record each way, written as a tree:
# no id/href multi-reference handling (the server never sends it; dropping it
# removes a type switch over every record from the library), and the id and
# pointer hash tables get gSOAP's lean sizes (the defaults, 1999 and 4096
# slots, are cleared several times per call and cost more CPU than the rest
# of the exchange).
set(QV_GSOAP_DEFINES WITH_NONAMESPACES WITH_NOIDREF SOAP_IDHASH=19 SOAP_PTRHASH=32)
# The send and receive buffer, part of every context (a stack local of each
# sender): gSOAP's default of 64 KiB made the context 83 KB. A reply is a few
# hundred bytes, a request is stored whole before it is sent.
set(QV_SOAP_BUFLEN 4096 CACHE STRING "gSOAP's send and receive buffer (SOAP_BUFLEN), in bytes")
list(APPEND QV_GSOAP_DEFINES SOAP_BUFLEN=${QV_SOAP_BUFLEN})
# No C++ streams (the library reads and writes sockets only): without them no
# iostream and locale code comes in, which is most of the C++ runtime when it
# is linked in. gSOAP then allocates with a throwing new; nothrow keeps a
# failed allocation a failed call, as before.
list(APPEND QV_GSOAP_DEFINES WITH_COMPAT "SOAP_NOTHROW=(std::nothrow)")

add_library(qv_thirdparty OBJECT
  "${QV_GSOAP_SRC}/stdsoap2.cpp"
  "${QV_TINYXML_SRC}/tinyxml.cpp"
  "${QV_TINYXML_SRC}/tinyxmlparser.cpp"
  "${QV_TINYXML_SRC}/tinyxmlerror.cpp"
  "${QV_TINYXML_SRC}/tinystr.cpp")
target_compile_definitions(qv_thirdparty PUBLIC ${QV_GSOAP_DEFINES})
target_include_directories(qv_thirdparty SYSTEM PUBLIC "${QV_GSOAP_SRC}" "${QV_TINYXML_SRC}")
target_compile_options(qv_thirdparty PRIVATE -w)
set_target_properties(qv_thirdparty PROPERTIES POSITION_INDEPENDENT_CODE ON)
