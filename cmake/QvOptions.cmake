# Which tree this is and how it is compiled.
#
#   QV_TREE=host   x86_64: the Android side, the toolchain libraries and the
#                  TEE code for fast unit tests and benchmarks.
#   QV_TREE=asan   the host tree built with AddressSanitizer and UBSan (clang),
#                  plus the fuzz targets.
#   QV_TREE=armhf  the TEE side cross-built for 32-bit ARM; tests run under
#                  qemu-arm through CMAKE_CROSSCOMPILING_EMULATOR.
#   QV_TREE=tsan   the host tree built with ThreadSanitizer (clang); only the
#                  tests marked CONCURRENT (and what they need) are built.

set(QV_TREE "host" CACHE STRING "Build tree: host, asan, armhf or tsan")
set_property(CACHE QV_TREE PROPERTY STRINGS host asan armhf tsan)

if(QV_TREE STREQUAL "armhf")
  if(NOT CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "QV_TREE=armhf needs -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake")
  endif()
  set(QV_BUILD_ANDROID OFF)
else()
  set(QV_BUILD_ANDROID ON)
endif()
set(QV_BUILD_TEE ON)
set(QV_SANITIZE OFF)
if(QV_TREE STREQUAL "asan")
  set(QV_SANITIZE ON)
endif()
set(QV_TSAN OFF)
if(QV_TREE STREQUAL "tsan")
  set(QV_TSAN ON)
endif()
set(QV_BUILD_BENCHMARKS OFF)
if(QV_TREE STREQUAL "host")
  set(QV_BUILD_BENCHMARKS ON)
endif()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${QV_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${QV_CCACHE}")
endif()

add_compile_options(-Wall -Wextra)

if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # A shared library leaves the runtime's symbols to the executable, also
  # one linked with --no-undefined: the last of the rule's options wins.
  string(APPEND CMAKE_C_CREATE_SHARED_LIBRARY " -Wl,-z,undefs")
  string(APPEND CMAKE_CXX_CREATE_SHARED_LIBRARY " -Wl,-z,undefs")
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
if(QV_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
elseif(CMAKE_CROSSCOMPILING)
  # The benchmarks whose subject runs only in the armhf tree (ARM_TREE).
  find_package(benchmark QUIET)
endif()
