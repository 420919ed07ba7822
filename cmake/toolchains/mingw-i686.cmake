# 32-bit Windows (i686-w64-mingw32), the shipped build. Compile and link only:
# nothing here can run 32-bit Windows programs.
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
# See mingw-common.cmake for the dependency prefix and the packages it provides.
set(KORVEL_MINGW_ARCH i686)
# Lets the 32-bit program use up to 4 GiB of address space on 64-bit Windows.
set(KORVEL_MINGW_EXE_LINKER_FLAGS "-Wl,--large-address-aware")
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
