# Cross build for 64-bit Arm Linux with Debian's cross compilers (g++-aarch64-linux-gnu).
# Programs built here run on this machine under qemu user emulation (qemu-user-static),
# with the cross sysroot as the emulated root for the dynamic loader and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(PELK_TARGET_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH ${PELK_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How CTest and test discovery start the target's programs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${PELK_TARGET_SYSROOT})

# Header-only packages of this machine serve the target as they are.
set(nlohmann_json_DIR /usr/share/cmake/nlohmann_json CACHE PATH "nlohmann/json's CMake package")
