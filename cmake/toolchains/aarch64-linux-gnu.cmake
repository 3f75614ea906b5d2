# 64-bit ARM Linux, the car's computers: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CANLIB_CROSS_TRIPLET aarch64-linux-gnu)
set(CANLIB_CROSS_PROCESSOR aarch64)
set(CANLIB_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
