# 64-bit ARM Linux (Debian's arm64: a Raspberry Pi 3, 4 or 5 on a 64-bit system).
set(HP86_CROSS_TRIPLET aarch64-linux-gnu)
set(HP86_CROSS_PROCESSOR aarch64)
set(HP86_CROSS_QEMU qemu-aarch64)
set(HP86_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
