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
# G_SLICE=always-malloc: the emulator's own small-block allocator keeps a
# lock that fork does not hand over, so a child forked while another thread
# of a program held it waits for ever before it execs (its parent with it);
# with the setting, those blocks come from the C library, whose allocator
# is safe across fork. Every task a program starts inherits it (scripts/run
# sets it for the main job).
set(CMAKE_CROSSCOMPILING_EMULATOR env G_SLICE=always-malloc qemu-arm -L /)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
