# Big-endian 64-bit Linux (IBM Z), to show the codec gives the same bytes and values on big-endian hosts.
set(CANLIB_CROSS_TRIPLET s390x-linux-gnu)
set(CANLIB_CROSS_PROCESSOR s390x)
set(CANLIB_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
