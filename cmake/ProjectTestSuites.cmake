# Run by ctest (from a test folder's include files) before it runs the tests: defines the
# tests of a GoogleTest executable from the cases it lists, either one test per suite
# (<exe>:<Suite>) or, with per_case_suites, the executable whole except those suites, whose
# cases run each in its own process (named <Suite>.<Case>). The cases are listed again only
# when the executable is newer than the saved list.
function(project_add_test_suites name exe workdir timeout case_timeout env per_case_suites cost)
  if(NOT EXISTS "${exe}")
    add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
    return()
  endif()
  set(saved "${workdir}/${name}_cases.list")
  if(NOT EXISTS "${saved}" OR "${exe}" IS_NEWER_THAN "${saved}")
    execute_process(COMMAND "${exe}" --gtest_list_tests
      WORKING_DIRECTORY "${workdir}"
      TIMEOUT 60
      OUTPUT_VARIABLE out
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Listing the cases of ${exe} failed (${rc}):\n${out}")
    endif()
    string(REPLACE "\n" ";" lines "${out}")
    set(cases)
    set(suite)
    foreach(line IN LISTS lines)
      # A suite starts in the first column and ends with '.', perhaps followed by
      # "  # TypeParam = ..."; its cases are indented, perhaps followed by a comment too.
      if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
      elseif(suite AND line MATCHES "^  ([^ ]+)")
        list(APPEND cases "${suite}.${CMAKE_MATCH_1}")
      endif()
    endforeach()
    file(WRITE "${saved}" "${cases}")
  endif()
  file(READ "${saved}" cases)
  set(suites)
  foreach(case IN LISTS cases)
    string(REGEX REPLACE "\\.[^.]*$" "" suite "${case}")
    list(APPEND suites "${suite}")
  endforeach()
  list(REMOVE_DUPLICATES suites)
  if(NOT per_case_suites)
    foreach(suite IN LISTS suites)
      add_test("${name}:${suite}" "${exe}" "--gtest_filter=${suite}.*")
      set_tests_properties("${name}:${suite}" PROPERTIES
        WORKING_DIRECTORY "${workdir}" TIMEOUT ${timeout} ENVIRONMENT "${env}" COST ${cost})
    endforeach()
    return()
  endif()
  set(exclude)
  foreach(suite IN LISTS per_case_suites)
    # ctest reads this file with the oldest policies: no IN_LIST.
    list(FIND suites "${suite}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${name} has no suite ${suite}")
    endif()
    list(APPEND exclude "${suite}.*")
  endforeach()
  list(JOIN exclude ":" exclude)
  add_test("${name}" "${exe}" "--gtest_filter=-${exclude}")
  set_tests_properties("${name}" PROPERTIES
    WORKING_DIRECTORY "${workdir}" TIMEOUT ${timeout} ENVIRONMENT "${env}" COST ${cost})
  foreach(case IN LISTS cases)
    string(REGEX REPLACE "\\.[^.]*$" "" suite "${case}")
    list(FIND per_case_suites "${suite}" found)
    if(found GREATER -1 AND NOT case MATCHES "\\.DISABLED_")
      add_test("${case}" "${exe}" "--gtest_filter=${case}")
      set_tests_properties("${case}" PROPERTIES
        WORKING_DIRECTORY "${workdir}" TIMEOUT ${case_timeout} ENVIRONMENT "${env}")
    endif()
  endforeach()
endfunction()
