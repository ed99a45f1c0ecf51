# How every target is compiled and linked.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)

add_compile_options(-Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Woverloaded-virtual
    -Werror)
add_compile_definitions(_FILE_OFFSET_BITS=64)

if(OZU_SANITIZERS)
    add_compile_options(-fsanitize=${OZU_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_link_options(-fsanitize=${OZU_SANITIZERS})
    if(OZU_SANITIZERS MATCHES "address" AND NOT CMAKE_CROSSCOMPILING)
        # The checks' static data make each test program large: linked at a fixed address, a program carries none of
        # the relocations that data would need, and its debug sections go compressed, a third less on disk in all.
        string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie -Wl,--compress-debug-sections=zlib")
    endif()
endif()

# With paths made relative to the checkout, all checkouts on a machine share one cache.
find_program(OZU_CCACHE ccache)
if(OZU_CCACHE)
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${OZU_CCACHE})
endif()

find_program(OZU_MOLD mold)
if(OZU_MOLD AND NOT CMAKE_CROSSCOMPILING) # a cross build links with its own binutils
    # Page-aligned segments: without them this mold can end a program's RELRO segment in a gap that the loader
    # cannot protect, and the program then fails to start ("cannot apply additional memory protection").
    add_link_options(-fuse-ld=mold -Wl,-z,separate-loadable-segments)
endif()
