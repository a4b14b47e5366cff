# Helpers shared by the libraries, tests, benchmarks and fuzz targets.

# project_add_library(<name> FOLDERS <dir>... LINK <lib>...)
# Builds <name>_obj (an object library that tests can link to reach internal symbols)
# and the shared library <name> from the same objects.
function(project_add_library name)
  cmake_parse_arguments(A "" "" "FOLDERS;LINK" ${ARGN})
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
endfunction()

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

# project_add_test(NAME <exe> SOURCES <file>... LIBS <lib>... [ENV <VAR=value>...] [TIMEOUT <s>])
# One executable; every test case runs in its own process so that process-wide state
# (lazy start-up, registries) starts fresh.
function(project_add_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} test_support GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${A_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${A_NAME}_TESTS)
  # Discovery flattens list-valued properties, so the environment is set by a script that
  # ctest runs after the discovered tests are defined.
  set(env ${PROJECT_TEST_ENV} ${A_ENV})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_properties.cmake)
  file(WRITE ${script}
    "if(DEFINED ${A_NAME}_TESTS)\n"
    "  set_tests_properties(\${${A_NAME}_TESTS} PROPERTIES ENVIRONMENT \"${env}\" TIMEOUT ${A_TIMEOUT})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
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
