# Cross-compiles for arm64 with Debian's aarch64 g++, against the arm64 libraries that Debian's multiarch installs
# (scripts/setup). Programs run under qemu-user, which ctest calls for each test.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The loader under -L must find the C library of its own build: the arm64 multiarch one, a different build of
# the same version, hangs the first thread that a program starts.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)

# Headers are shared between architectures; the library architecture above and pkg-config find the arm64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
