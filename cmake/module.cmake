# A folder with a CMakeLists.txt is a module. Modules and their sources are found, not listed.

# Adds every module below the given top-level folders.
function(ozu_add_modules_below)
    foreach(root IN LISTS ARGN)
        file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt)
        foreach(list IN LISTS lists)
            cmake_path(GET list PARENT_PATH folder)
            add_subdirectory(${folder})
        endforeach()
    endforeach()
endfunction()

# Sets `result` to the sources below `folder`, less those of the modules nested in the calling module.
function(_ozu_sources result folder)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.cpp)
    file(GLOB_RECURSE nested RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CMakeLists.txt)
    list(REMOVE_ITEM nested CMakeLists.txt)
    foreach(list IN LISTS nested)
        cmake_path(GET list PARENT_PATH module)
        list(FILTER sources EXCLUDE REGEX "^${module}/")
    endforeach()
    list(TRANSFORM sources PREPEND ${folder}/)
    set(${result} ${sources} PARENT_SCOPE)
endfunction()

# ozu_tests(<name> [FOLDER <folder>] [DEPENDS <target>...])
#
# Makes the program <name>_test of the sources in the folder, by default the calling one. Each of its tests runs
# in a process and a network namespace of its own, under the ctest label <name>.
function(ozu_tests name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" FOLDER DEPENDS)
    if(NOT arg_FOLDER)
        set(arg_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    _ozu_sources(sources ${arg_FOLDER})
    if(NOT OZU_TESTS OR NOT sources)
        return()
    endif()
    add_executable(${name}_test ${sources})
    target_link_libraries(${name}_test PRIVATE ${arg_DEPENDS} test_main)
    gtest_discover_tests(${name}_test TEST_PREFIX ${name}. NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name} TIMEOUT 300)
endfunction()

# ozu_benchmarks(<name> [FOLDER <folder>] [DEPENDS <target>...])
#
# Makes the program <name>_bench of the sources in the folder, by default the calling one.
function(ozu_benchmarks name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" FOLDER DEPENDS)
    if(NOT arg_FOLDER)
        set(arg_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    _ozu_sources(sources ${arg_FOLDER})
    if(NOT OZU_TESTS OR NOT OZU_BENCHMARKS OR NOT sources)
        return()
    endif()
    add_executable(${name}_bench ${sources})
    target_include_directories(${name}_bench PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_bench PRIVATE ${arg_DEPENDS} benchmark::benchmark_main)
    if(NOT TARGET benchmarks)
        add_custom_target(benchmarks)
    endif()
    add_dependencies(benchmarks ${name}_bench)
endfunction()

# ozu_module(<name> [DEPENDS <target>...] [TEST_DEPENDS <target>...] [BENCH_DEPENDS <target>...])
#
# Makes the static library <name> of the calling folder. The folders that mirror it become its tests and its
# benchmarks: tests/a/b and bench/a/b for src/a/b, tests/tools/a and bench/tools/a for tools/a.
function(ozu_module name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS;TEST_DEPENDS;BENCH_DEPENDS")
    _ozu_sources(sources ${CMAKE_CURRENT_SOURCE_DIR})
    if(sources)
        add_library(${name} STATIC ${sources})
        set(scope PUBLIC)
    else()
        add_library(${name} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} ${scope} ${arg_DEPENDS})

    file(RELATIVE_PATH mirror ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    if(mirror MATCHES "^src/(.*)")
        set(mirror ${CMAKE_MATCH_1})
    else()
        target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR})
    endif()
    ozu_tests(${name} FOLDER ${PROJECT_SOURCE_DIR}/tests/${mirror} DEPENDS ${name} ${arg_TEST_DEPENDS})
    ozu_benchmarks(${name} FOLDER ${PROJECT_SOURCE_DIR}/bench/${mirror} DEPENDS ${name} ${arg_BENCH_DEPENDS})
endfunction()
