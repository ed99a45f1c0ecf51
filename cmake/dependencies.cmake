# The libraries that come from the system. scripts/setup installs them.

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(EXPAT REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(jsoncpp REQUIRED IMPORTED_TARGET jsoncpp)

if(OZU_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
    if(OZU_BENCHMARKS)
        find_package(benchmark REQUIRED)
    endif()
endif()
