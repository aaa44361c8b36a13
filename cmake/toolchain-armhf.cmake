# Cross build for 32-bit ARM with Debian's arm-linux-gnueabihf toolchain and
# the armhf multiarch libraries under /usr/lib/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# "-L /" on purpose: the dynamic loader and libc must both come from the
# multiarch libc6:armhf. With the cross sysroot's loader every forked child
# dies on its first instruction (see platform/armhf_check).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
