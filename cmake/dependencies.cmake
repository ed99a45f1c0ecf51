# The libraries that come from the system. scripts/setup installs them.

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(jsoncpp REQUIRED IMPORTED_TARGET jsoncpp)

# The XML libraries and the JVM serve the layers above the portable core.
if(NOT OZU_PORTABLE_CORE)
    find_package(EXPAT REQUIRED)
    find_package(LibXml2 REQUIRED)

    # The JNI headers and the JVM come from the JDK whose compiler builds the host.
    find_package(Java 17 REQUIRED COMPONENTS Development)
    file(REAL_PATH ${Java_JAVAC_EXECUTABLE} javac)
    cmake_path(SET JAVA_HOME NORMALIZE ${javac}/../..)
    find_package(JNI REQUIRED COMPONENTS JVM)
    include(UseJava)
endif()

if(OZU_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
    if(OZU_BENCHMARKS)
        find_package(benchmark REQUIRED)
    endif()
endif()
