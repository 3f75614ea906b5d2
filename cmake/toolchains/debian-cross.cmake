# Cross-compiling with Debian's cross toolchain for CANLIB_CROSS_TRIPLET (crossbuild-essential-<arch>);
# programs built for the target run under qemu-user with the toolchain's libraries (ctest does this).
# The generator must come from the build machine: -DCAN_CODEGEN_EXECUTABLE=<native build>/generator/can_codegen.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CANLIB_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${CANLIB_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CANLIB_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CANLIB_CROSS_TRIPLET})

# Libraries, headers and packages only from the target's tree; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${CANLIB_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CANLIB_CROSS_QEMU} -L /usr/${CANLIB_CROSS_TRIPLET})
