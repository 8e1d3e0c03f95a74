# 32-bit ARM Linux, ARMv7 with hard float (Debian's armhf: a Raspberry Pi 2 or
# later on a 32-bit system).
set(HP86_CROSS_TRIPLET arm-linux-gnueabihf)
set(HP86_CROSS_PROCESSOR armv7l)
set(HP86_CROSS_QEMU qemu-arm)
set(HP86_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
