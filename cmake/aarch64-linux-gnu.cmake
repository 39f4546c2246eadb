# Cross build for 64-bit ARM with Debian's cross compiler; the tests run under
# qemu-aarch64. libdeflate comes from the arm64 package (multiarch), GoogleTest is built
# from Debian's sources (tests/CMakeLists.txt). Programs are linked statically: under
# the emulator a dynamically linked child of fork() never gets going.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# The static archive of libdeflate, for the static link.
set(pkgcfg_lib_DEFLATE_deflate /usr/lib/aarch64-linux-gnu/libdeflate.a CACHE FILEPATH "")
