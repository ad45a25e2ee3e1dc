# Helpers that keep the per-folder build files short.

# vp_library(<target> [DEPS <targets...>])
# A static library made of every .cpp file in the calling folder. Headers are
# included as "<folder>/<Header>.h" from the repository root.
function(vp_library target)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_library(${target} STATIC ${sources} ${headers})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# vp_test(<target> [DEPS <targets...>])
# One GoogleTest program made of every .cpp file in the calling test folder.
function(vp_test target)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} vp_testsupport GTest::gtest GTest::gmock)
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# vp_benchmark(<name> [DEPS <targets...>]) builds bench/<name>.cpp as bench_<name>.
function(vp_benchmark name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    add_executable(bench_${name} "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
    target_include_directories(bench_${name} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# vp_fuzz_target(<name> [DEPS <targets...>]) builds fuzz/<name>.cpp (which defines
# LLVMFuzzerTestOneInput): with VP_FUZZ as the libFuzzer program fuzz_<name>,
# otherwise as replay_<name>, run by ctest over fuzz/regressions/<name>/.
function(vp_fuzz_target name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    if(VP_FUZZ)
        set(target fuzz_${name})
        add_executable(${target} "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        add_dependencies(fuzz_targets ${target})
    else()
        set(target replay_${name})
        add_executable(${target} "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp"
                                 "${CMAKE_CURRENT_SOURCE_DIR}/ReplayMain.cpp")
        add_test(NAME fuzz_replay_${name}
                 COMMAND ${target} "${CMAKE_CURRENT_SOURCE_DIR}/regressions/${name}")
        set_tests_properties(fuzz_replay_${name} PROPERTIES ENVIRONMENT
            "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
    endif()
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} vp_fuzzinput)
endfunction()
