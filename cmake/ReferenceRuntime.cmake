# The reference runtime: gSOAP's runtime with only its behaviour fixes (the
# patches numbered below 100), without the speed patches (101 and up), built
# with the same settings and the same generated stubs as the library's. The
# reply reader's differential run (tests/reply_outcomes.cpp) reads each reply
# through both and requires the same outcome. Native and sanitizer builds
# with the tests only: it proves the runtime's source, the same for every
# target, and one thread reads the replies, so neither a cross build nor
# ThreadSanitizer would show more for a second runtime's build.
if(QV_TESTS AND NOT CMAKE_CROSSCOMPILING AND NOT QV_TSAN)
  qv_patched_copy(gsoap "${QV_DEPS_DIR}/gsoap/gsoap" QV_GSOAP_REFERENCE_SRC BELOW 100 INTO gsoap-reference
                  stdsoap2.cpp stdsoap2.h)
  add_library(qv_gsoap_reference STATIC "${QV_GSOAP_REFERENCE_SRC}/stdsoap2.cpp" ${QV_GENERATED_SOURCES})
  target_compile_definitions(qv_gsoap_reference PUBLIC ${QV_GSOAP_DEFINES})
  target_include_directories(qv_gsoap_reference SYSTEM PUBLIC "${QV_GSOAP_REFERENCE_SRC}" "${QV_GENERATED_DIR}")
  target_compile_options(qv_gsoap_reference PRIVATE -w)
endif()
