# Run by ctest (never by the build): registers one ctest test per GoogleTest suite
# of a test program, which runs that suite's tests in one process.
#
# Starting a sanitizer-instrumented program costs about half a second of CPU
# time, so a process per suite rather than a process per test saves most of a
# test run's time, while suites still spread over the cores.
#
# Expects, from the file the build writes next to the program:
#   VP_TEST_PROGRAM     the test program
#   VP_TEST_TARGET      its target name, for the test reporting a failed listing
#   VP_TEST_LIST_FILE   where the list of suites is kept between runs
#   VP_TEST_PROPERTIES  the ctest properties every suite gets
#   VP_TEST_SUITE_FILTER  when not empty, only suites matching it are registered
if(NOT EXISTS "${VP_TEST_PROGRAM}")
    add_test("${VP_TEST_TARGET}_NOT_BUILT" "${VP_TEST_PROGRAM}")
    return()
endif()
if(NOT EXISTS "${VP_TEST_LIST_FILE}" OR "${VP_TEST_PROGRAM}" IS_NEWER_THAN "${VP_TEST_LIST_FILE}")
    execute_process(
        COMMAND "${VP_TEST_PROGRAM}" --gtest_list_tests
        OUTPUT_VARIABLE listing
        RESULT_VARIABLE result
        TIMEOUT 120)
    if(NOT result EQUAL 0)
        file(REMOVE "${VP_TEST_LIST_FILE}")
        add_test("${VP_TEST_TARGET}_LISTING_FAILED" "${VP_TEST_PROGRAM}" --gtest_list_tests)
        return()
    endif()
    # A suite is a line that does not start with a space, "Suite." or
    # "Prefix/Suite.  # TypeParam = ..."; its tests follow, indented.
    string(REGEX MATCHALL "(^|\n)[^ \n#][^ \n]*\\.( |\n|$)" lines "${listing}")
    set(suites "")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        string(REGEX REPLACE "\\.$" "" suite "${line}")
        list(APPEND suites "${suite}")
    endforeach()
    file(WRITE "${VP_TEST_LIST_FILE}" "set(suites \"${suites}\")\n")
endif()
include("${VP_TEST_LIST_FILE}")
foreach(suite IN LISTS suites)
    if(VP_TEST_SUITE_FILTER AND NOT suite MATCHES "${VP_TEST_SUITE_FILTER}")
        continue()
    endif()
    add_test("${suite}" "${VP_TEST_PROGRAM}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}" PROPERTIES ${VP_TEST_PROPERTIES})
endforeach()
