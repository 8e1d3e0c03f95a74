# Cross-compiling for another Linux processor with Debian's cross compilers
# (g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf), for the toolchain files
# of each processor, which set HP86_CROSS_TRIPLET, HP86_CROSS_PROCESSOR and
# HP86_CROSS_QEMU before including this one.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${HP86_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${HP86_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HP86_CROSS_TRIPLET}-g++)
set(CMAKE_STRIP ${HP86_CROSS_TRIPLET}-strip CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/${HP86_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The tests run under qemu-user on the processor's own C and C++ libraries,
# installed beside the host's by multiarch (scripts/setup.sh), as on a
# Debian system of that processor. Not on the cross compiler's copies in
# /usr/TRIPLET (qemu-user -L there): once multiarch has put the system's in
# /lib/TRIPLET, the loader from there would load the libraries from here,
# and a loader and a C library of two builds hang.
set(CMAKE_CROSSCOMPILING_EMULATOR ${HP86_CROSS_QEMU} -L /)
