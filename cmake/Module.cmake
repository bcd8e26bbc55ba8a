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

# plim_fuzz(<name> SOURCES ... [LIBS ...] CORPUS <dir> [DICT <file>] RUNS <n>)
# A fuzz target: LLVMFuzzerTestOneInput in its sources, with the code under test compiled again
# into it. In a clang build with PLIM_FUZZ it is a libFuzzer program; otherwise it links the small
# driver of tests/fuzz with AddressSanitizer and UndefinedBehaviorSanitizer and runs as a test:
# the corpus once, then RUNS mutated inputs from a fixed seed (the same inputs on every run).
function(plim_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;DICT;RUNS" "SOURCES;LIBS" ${ARGN})
  if(PLIM_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -O1 -g)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/driver.cpp)
    target_compile_options(${name} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all
                           -fno-omit-frame-pointer -O1 -g)
    target_link_options(${name} PRIVATE -fsanitize=address,undefined)
    set(args -runs=${F_RUNS} -seed=1)
    if(F_DICT)
      list(APPEND args -dict=${F_DICT})
    endif()
    add_test(NAME ${name} COMMAND ${name} ${args} ${F_CORPUS} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300
      ENVIRONMENT "ASAN_OPTIONS=abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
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
