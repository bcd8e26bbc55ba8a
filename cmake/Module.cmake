# plim_module(<name> SOURCES ... [DEPS ...])
# One static library per native module, named plim_<name>, sharing the core's precompiled headers.
function(plim_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(plim_${name} STATIC ${M_SOURCES})
  target_include_directories(plim_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(plim_${name} PUBLIC plim_core ${M_DEPS})
  target_precompile_headers(plim_${name} REUSE_FROM plim_core)
endfunction()

# plim_test(<name> SOURCES ... DEPS ... [LABELS ...])
# One GoogleTest program registered with CTest, its cases discovered at test time.
function(plim_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_precompile_headers(${name} REUSE_FROM plim_core)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  # A test's own label ("slow"); the module's name is the label of every test in its folder.
  list(LENGTH T_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "plim_test(${name}): one label at most (the folder adds the module's)")
  endif()
  if(T_LABELS)
    list(APPEND props LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# plim_embed_bytes(<output.cpp> <file> <header> <function>)
# Generates <output.cpp> defining `std::span<const unsigned char> <function>()` (a qualified name
# that <header> declares) over the bytes of <file>, read when the build is configured.
function(plim_embed_bytes out file header function)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${file})
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from ${name}.\n#include \"${header}\"\nnamespace {\nconst unsigned char bytes[] = {${bytes}};\n}\nstd::span<const unsigned char> ${function}() { return bytes; }\n")
endfunction()
