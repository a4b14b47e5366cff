# Helpers shared by the libraries, tests, benchmarks and fuzz targets.

# project_add_library(<name> FOLDERS <dir>... LINK <lib>...)
# Builds <name>_obj (an object library; benchmarks and fuzz targets link it to reach
# internal symbols) and the shared library <name> from the same objects. With tests on,
# also <name>_internal: a shared library linked from those very objects with their hidden
# symbols exported, which tests naming <name>_obj link instead of copying the objects.
function(project_add_library name)
  cmake_parse_arguments(A "TESTS_LINK_OBJECTS" "" "FOLDERS;LINK" ${ARGN})
  set(srcs)
  foreach(folder IN LISTS A_FOLDERS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${folder}/*.c
      ${PROJECT_SOURCE_DIR}/${folder}/*.cc
      ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    # A library whose subsystems are not written yet still builds.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.c)
    file(WRITE ${stub} "/* no sources yet */\ntypedef int ${name}_empty_unit;\n")
    set(srcs ${stub})
  endif()
  string(TOUPPER ${name} upper)
  add_library(${name}_obj OBJECT ${srcs})
  target_include_directories(${name}_obj PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name}_obj PRIVATE BUILDING_${upper}=1)
  target_link_libraries(${name}_obj PUBLIC ${A_LINK})
  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_obj>)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LINK})
  if(NOT PROJECT_SANITIZE AND NOT PROJECT_FUZZ)
    # Everything a library calls outside its LINK list is bound by name at run time.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  # TESTS_LINK_OBJECTS: tests copy the objects instead, for a library whose headers hold
  # state shared by library and test code (a template's static inline member), which an
  # internal library would keep apart from the test's own copy.
  if(PROJECT_TESTS AND NOT A_TESTS_LINK_OBJECTS)
    _project_add_internal_library(${name} "${A_LINK}")
  endif()
endfunction()

# <name>_internal: the objects of <name>_obj combined into one, their hidden symbols made
# default, linked once. The code is the deliverable's own; only the symbol table differs.
# Hidden code reaches its symbols directly, so the library binds them to itself
# (-Bsymbolic), as the deliverable does.
function(_project_add_internal_library name link)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(combined ${CMAKE_CURRENT_BINARY_DIR}/${name}_internal.o)
  add_custom_command(OUTPUT ${combined}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/export_hidden.py
            ${CMAKE_LINKER} ${combined} $<TARGET_OBJECTS:${name}_obj>
    DEPENDS ${name}_obj $<TARGET_OBJECTS:${name}_obj> ${PROJECT_SOURCE_DIR}/cmake/export_hidden.py
    COMMAND_EXPAND_LISTS
    VERBATIM
    COMMENT "Exporting the internal symbols of ${name}")
  set_source_files_properties(${combined} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  # Built only when a test links it.
  add_library(${name}_internal SHARED EXCLUDE_FROM_ALL ${combined})
  set_target_properties(${name}_internal PROPERTIES LINKER_LANGUAGE CXX)
  target_include_directories(${name}_internal PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_internal PUBLIC ${link})
  target_link_options(${name}_internal PRIVATE -Wl,-Bsymbolic)
endfunction()

option(PROJECT_TEST_PCH "Precompile the GoogleTest header once for every test" ON)
option(PROJECT_TEST_PER_CASE "Run every test case in its own process" OFF)
# Unity builds: a test executable's sources are compiled in batches, each batch one
# translation unit, so the heavy headers they share are parsed once per batch instead of
# once per file. A file cannot then keep a file-local name (static function, anonymous
# namespace, macro) that another file of the same executable also defines. To keep one
# file out of its batch (say it defines a macro before its includes), in that folder's
# CMakeLists.txt after project_add_test:
#   set_source_files_properties(that_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# and for a whole executable: set_target_properties(<exe> PROPERTIES UNITY_BUILD OFF).
# -DPROJECT_TEST_UNITY=OFF compiles every file alone, as a clash's error message is then
# clearer.
option(PROJECT_TEST_UNITY "Compile each test executable's sources in unity batches" ON)
set(PROJECT_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per unity translation unit")
# Until ctest has timed a run, it starts the tests of higher cost first: a whole executable
# before the single cases, so that no long one is left for the end.
set(PROJECT_TEST_GROUP_COST 10)
set(PROJECT_TEST_GROUP_TIMEOUT 900 CACHE STRING
  "Seconds a test executable (or suite) run whole may take; raised by a larger TIMEOUT")

set(PROJECT_TEST_ENV
  "VORL_RECV_TASK_NUM=2"
  "VORL_SEND_TASK_NUM=2"
  "VORL_PACE_TASK_NUM=2"
  "VORL_LOG_DIR=${CMAKE_BINARY_DIR}/testlogs"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
  "PROJECT_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "PROJECT_BINARY_DIR=${CMAKE_BINARY_DIR}")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testlogs)

# project_add_test(NAME <exe> SOURCES <file>... LIBS <lib>... [ENV <VAR=value>...]
#                  [TIMEOUT <s>] [PER_SUITE | PER_CASE | PER_CASE_SUITES <suite>...])
# One executable. By default CTest runs it whole, as one test named <exe>: every case in
# one process, so that each case does not pay the sanitizer runtime's and the libraries'
# start-up again. PER_SUITE makes one test per suite (<exe>:<Suite>), so that a long
# executable keeps several cores busy. PER_CASE runs every case in its own process, for an
# executable whose cases need fresh process-wide state (lazy start-up, registries);
# PER_CASE_SUITES does so only for the cases of the suites named, and runs the rest whole;
# PROJECT_TEST_PER_CASE=ON runs every case of every executable alone. TIMEOUT is the limit
# of one CTest test: a case in its own process (default 120 s), otherwise a whole group
# (default and at least PROJECT_TEST_GROUP_TIMEOUT). A library named <lib>_obj is linked
# as <lib>_internal (the same code, shared once instead of copied into every test). A
# source that several tests list with the same build settings (a shared helper) compiles
# once.
function(project_add_test)
  cmake_parse_arguments(A "PER_SUITE;PER_CASE" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;PER_CASE_SUITES" ${ARGN})
  _project_test_common()
  set(libs)
  foreach(lib IN LISTS A_LIBS)
    if(lib MATCHES "^(.+)_obj$")
      if(TARGET ${CMAKE_MATCH_1}_internal)
        set(lib ${CMAKE_MATCH_1}_internal)
      endif()
    endif()
    list(APPEND libs ${lib})
  endforeach()
  # Absolute paths, so that one helper listed from several folders is recognised as one.
  set(srcs)
  foreach(src IN LISTS A_SOURCES)
    if(NOT src MATCHES "\\$<")
      get_filename_component(src ${src} ABSOLUTE)
    endif()
    list(APPEND srcs ${src})
  endforeach()
  add_executable(${A_NAME} ${srcs})
  _project_test_settings(${A_NAME})
  if(PROJECT_TEST_UNITY)
    set_target_properties(${A_NAME} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PROJECT_TEST_UNITY_BATCH})
    # GCC warns of a fixture in an anonymous namespace once the file is included rather
    # than compiled as the main file; the batch is still one translation unit.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${A_NAME} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  target_link_libraries(${A_NAME} PRIVATE ${libs} test_support GTest::gtest GTest::gtest_main Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY PROJECT_TEST_TARGETS ${A_NAME})
  set(env ${PROJECT_TEST_ENV} ${A_ENV})
  if(A_PER_CASE OR PROJECT_TEST_PER_CASE)
    if(NOT A_TIMEOUT)
      set(A_TIMEOUT 120)
    endif()
    gtest_discover_tests(${A_NAME}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${A_NAME}_TESTS)
    # Discovery flattens list-valued properties, so the environment is set by a script
    # that ctest runs after the discovered tests are defined.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_properties.cmake)
    file(WRITE ${script}
      "if(DEFINED ${A_NAME}_TESTS)\n"
      "  set_tests_properties(\${${A_NAME}_TESTS} PROPERTIES ENVIRONMENT \"${env}\" TIMEOUT ${A_TIMEOUT})\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    return()
  endif()
  set(case_timeout 120)
  if(A_TIMEOUT)
    set(case_timeout ${A_TIMEOUT})
  endif()
  if(NOT A_TIMEOUT OR A_TIMEOUT LESS PROJECT_TEST_GROUP_TIMEOUT)
    set(A_TIMEOUT ${PROJECT_TEST_GROUP_TIMEOUT})
  endif()
  if(A_PER_SUITE OR A_PER_CASE_SUITES)
    # The suites are known once the executable is built: ctest lists them before it runs
    # the tests, again only when the executable has changed.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_suites.cmake)
    string(CONCAT content
      "include([==[${PROJECT_SOURCE_DIR}/cmake/ProjectTestSuites.cmake]==])\n"
      "project_add_test_suites([==[${A_NAME}]==] [==[$<TARGET_FILE:${A_NAME}>]==]\n"
      "  [==[${CMAKE_CURRENT_BINARY_DIR}]==] ${A_TIMEOUT} ${case_timeout} [==[${env}]==]\n"
      "  [==[${A_PER_CASE_SUITES}]==] ${PROJECT_TEST_GROUP_COST})\n")
    file(GENERATE OUTPUT ${script} CONTENT "${content}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    return()
  endif()
  # Disabled cases are the children that a test spawns itself; they run there only.
  add_test(NAME ${A_NAME} COMMAND ${A_NAME})
  set_tests_properties(${A_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${A_TIMEOUT}
    COST ${PROJECT_TEST_GROUP_COST})
endfunction()

# Settings every test object shares. Position-independent code: test code then reaches a
# variable of an internal library through the GOT instead of a copy relocation, which a
# library bound to itself would not see. GoogleTest's header is precompiled once.
function(_project_test_settings target)
  target_compile_options(${target} PRIVATE -fPIC)
  if(PROJECT_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM project_test_pch)
  endif()
endfunction()

# Once, at the first test: the precompiled GoogleTest header, and the pass (run when the
# whole tree has been read) that compiles shared helper sources once.
function(_project_test_common)
  get_property(done GLOBAL PROPERTY PROJECT_TEST_COMMON)
  if(done)
    return()
  endif()
  set_property(GLOBAL PROPERTY PROJECT_TEST_COMMON TRUE)
  if(PROJECT_TEST_PCH)
    set(stub ${CMAKE_BINARY_DIR}/project_test_pch.cpp)
    file(WRITE ${stub} "/* holds the precompiled GoogleTest header */\n")
    add_library(project_test_pch OBJECT ${stub})
    target_link_libraries(project_test_pch PRIVATE GTest::gtest)
    target_compile_options(project_test_pch PRIVATE -fPIC)
    target_precompile_headers(project_test_pch PRIVATE <gtest/gtest.h>)
  endif()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _project_share_test_sources)
endfunction()

# A source listed by two or more tests whose compile settings and links are the same moves
# into one object library that those tests link: compiled once, linked into each as before.
# Tests whose settings differ (their own definitions, say) keep compiling their own copy.
function(_project_share_test_sources)
  get_property(tests GLOBAL PROPERTY PROJECT_TEST_TARGETS)
  set(keys)
  foreach(test IN LISTS tests)
    get_target_property(srcs ${test} SOURCES)
    set(settings)
    foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES COMPILE_FEATURES)
      get_target_property(value ${test} ${prop})
      string(APPEND settings "${prop}=${value};")
      # As read before any helper is added, so that later helpers copy the test's own.
      set_property(GLOBAL PROPERTY _PROJECT_TEST_${prop}_${test} "${value}")
    endforeach()
    string(MD5 settings "${settings}")
    foreach(src IN LISTS srcs)
      string(MD5 key "${src}|${settings}")
      get_property(users GLOBAL PROPERTY _PROJECT_SHARED_${key})
      if(NOT users)
        list(APPEND keys ${key})
        set_property(GLOBAL PROPERTY _PROJECT_SHARED_SRC_${key} ${src})
      endif()
      set_property(GLOBAL APPEND PROPERTY _PROJECT_SHARED_${key} ${test})
    endforeach()
  endforeach()
  foreach(key IN LISTS keys)
    get_property(users GLOBAL PROPERTY _PROJECT_SHARED_${key})
    list(LENGTH users count)
    if(count LESS 2)
      continue()
    endif()
    get_property(src GLOBAL PROPERTY _PROJECT_SHARED_SRC_${key})
    list(GET users 0 first)
    get_filename_component(stem ${src} NAME_WE)
    string(SUBSTRING ${key} 0 8 tag)
    set(helper test_shared_${stem}_${tag})
    add_library(${helper} OBJECT ${src})
    foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES COMPILE_FEATURES LINK_LIBRARIES)
      get_property(value GLOBAL PROPERTY _PROJECT_TEST_${prop}_${first})
      if(value)
        set_property(TARGET ${helper} PROPERTY ${prop} "${value}")
      endif()
    endforeach()
    if(PROJECT_TEST_PCH)
      target_precompile_headers(${helper} REUSE_FROM project_test_pch)
    endif()
    foreach(test IN LISTS users)
      get_target_property(srcs ${test} SOURCES)
      list(REMOVE_ITEM srcs ${src})
      set_property(TARGET ${test} PROPERTY SOURCES ${srcs})
      target_link_libraries(${test} PRIVATE ${helper})
    endforeach()
  endforeach()
endfunction()

# project_add_bench(NAME <exe> SOURCES <file>... LIBS <lib>...)
function(project_add_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# project_add_fuzz(NAME <exe> SOURCES <file>... LIBS <lib>...)
function(project_add_fuzz)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} Threads::Threads)
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, at any depth,
# so each area adds its own tests, benchmarks or fuzz targets without touching a shared file.
function(project_add_subfolders)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file IN LISTS lists)
    get_filename_component(dir ${list_file} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
