# Helpers that keep the per-folder build files short.

include("${CMAKE_CURRENT_LIST_DIR}/VelmoBatches.cmake")

# vp_library(<target> [DEPS <targets...>])
# A static library made of every .cpp file in the calling folder, compiled in
# batches (cmake/VelmoBatches.cmake). Headers are included as "<folder>/<Header>.h"
# from the repository root.
function(vp_library target)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_library(${target} STATIC ${sources} ${headers})
    vp_compile_in_batches(${target})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    vp_layer_library(${target})
endfunction()

# vp_layer_library(<target>)
# Records a library made outside vp_library with the folder it is built from, so
# that the layer check compares what it links with the folder's LAYERS line.
function(vp_layer_library target)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    set_property(TARGET ${target} PROPERTY VP_LAYER_FOLDER "${folder}")
    set_property(GLOBAL APPEND PROPERTY VP_LAYER_LIBRARIES ${target})
endfunction()

# vp_write_layer_links(<file>)
# Writes one line per recorded library, "<folder>: <folders of the project
# libraries it links>", in the format of LAYERS. Call it once every library
# folder has been added.
function(vp_write_layer_links file)
    get_property(libraries GLOBAL PROPERTY VP_LAYER_LIBRARIES)
    set(content "# Generated: the project libraries each library folder links.\n")
    foreach(library IN LISTS libraries)
        get_target_property(folder ${library} VP_LAYER_FOLDER)
        get_target_property(links ${library} LINK_LIBRARIES)
        set(used "")
        foreach(link IN LISTS links)
            if(link IN_LIST libraries)
                get_target_property(linked_folder ${link} VP_LAYER_FOLDER)
                list(APPEND used "${linked_folder}")
            endif()
        endforeach()
        list(JOIN used " " used)
        string(APPEND content "${folder}: ${used}\n")
    endforeach()
    file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
endfunction()

# vp_test(<target> [DEPS <targets...>] [RESOURCE_LOCK <name>] [TSAN_SUITES <regex>])
# One GoogleTest program made of every .cpp file in the calling test folder,
# compiled in batches (cmake/VelmoBatches.cmake).
# RESOURCE_LOCK keeps its tests from running alongside other tests that name
# the same resource (e.g. "indiserver" for tests that start an INDI server).
# TSAN_SUITES: in the ThreadSanitizer build, only the suites whose names match
# are registered (a folder whose other suites run on one thread).
function(vp_test target)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK;TSAN_SUITES" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    add_executable(${target} ${sources})
    vp_compile_in_batches(${target})
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} vp_testsupport GTest::gtest GTest::gmock)
    set_property(GLOBAL APPEND PROPERTY VP_TEST_TARGETS ${target})
    # Leaks inside Qt that no caller can avoid are listed in tests/lsan.supp.
    set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ENVIRONMENT_MODIFICATION
                   "LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
    if(ARG_RESOURCE_LOCK)
        list(APPEND properties RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
    # ctest registers one test per suite (cmake/VelmoTestSuites.cmake), listing
    # the program's suites when it first runs after the program was built.
    set(suite_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    set(suite_filter "")
    if(VP_TSAN AND ARG_TSAN_SUITES)
        set(suite_filter "${ARG_TSAN_SUITES}")
    endif()
    file(GENERATE OUTPUT "${suite_file}" CONTENT
"set(VP_TEST_SUITE_FILTER [==[${suite_filter}]==])
set(VP_TEST_PROGRAM [==[$<TARGET_FILE:${target}>]==])
set(VP_TEST_TARGET ${target})
set(VP_TEST_LIST_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suite_list.cmake]==])
set(VP_TEST_PROPERTIES [==[${properties}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/VelmoTestSuites.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${suite_file}")
endfunction()

# vp_benchmark(<name> [DEPS <targets...>]) builds bench/<name>.cpp as bench_<name>,
# one of the programs the target vp_benchmarks builds.
function(vp_benchmark name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    add_executable(bench_${name} "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
    target_include_directories(bench_${name} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
    if(NOT TARGET vp_benchmarks)
        add_custom_target(vp_benchmarks)
    endif()
    add_dependencies(vp_benchmarks bench_${name})
    set_property(GLOBAL APPEND PROPERTY VP_BENCHMARK_PROGRAMS bench_${name})
endfunction()

# vp_write_benchmark_list(<file>)
# Writes the path of each benchmark program, one a line, so that the scripts run
# the programs the build defines and no leftover of an earlier one. Call it once
# every benchmark has been added.
function(vp_write_benchmark_list file)
    get_property(programs GLOBAL PROPERTY VP_BENCHMARK_PROGRAMS)
    set(content "")
    foreach(program IN LISTS programs)
        string(APPEND content "$<TARGET_FILE:${program}>\n")
    endforeach()
    file(GENERATE OUTPUT "${file}" CONTENT "${content}")
endfunction()

# vp_fuzz_target(<name> [DEPS <targets...>] [REPLAY_SEEDS])
# tests/fuzz/<name>.cpp defines LLVMFuzzerTestOneInput. With VP_FUZZ it becomes
# the libFuzzer program fuzz_<name>, which scripts/fuzz.sh runs from the seeds in
# tests/fuzz/seeds/<name>/. Otherwise it becomes fuzz_<name>_replay, and the test
# fuzz_replay_<name> feeds it every input in tests/fuzz/regressions/<name>/: the
# inputs that once made the target fail; with REPLAY_SEEDS the seeds as well.
function(vp_fuzz_target name)
    cmake_parse_arguments(ARG "REPLAY_SEEDS" "" "DEPS" ${ARGN})
    if(VP_FUZZ)
        add_executable(fuzz_${name} "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
        set(program fuzz_${name})
    else()
        add_executable(fuzz_${name}_replay "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp"
                       "${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp")
        set(program fuzz_${name}_replay)
        set(inputs "${CMAKE_CURRENT_SOURCE_DIR}/regressions/${name}")
        if(ARG_REPLAY_SEEDS)
            list(APPEND inputs "${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name}")
        endif()
        add_test(NAME fuzz_replay_${name} COMMAND ${program} ${inputs})
        # Leaks inside third-party libraries that the replayed inputs provoke.
        set_tests_properties(fuzz_replay_${name} PROPERTIES ENVIRONMENT
            "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
    endif()
    target_include_directories(${program} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${program} PRIVATE ${ARG_DEPS})
endfunction()
