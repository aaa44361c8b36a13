# Helpers shared by every folder: one way to declare a test, a benchmark, a
# fuzz target, and to pull in sub-folders.

# Adds each named sub-folder of the current folder that has a CMakeLists.txt.
function(qv_add_subdirectories_if_present)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every immediate sub-folder that has a CMakeLists.txt, in name order, so
# a new deliverable folder needs no edit of its parent.
function(qv_add_all_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(dir IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${dir}"
       AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# qv_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [NO_MAIN] [CONCURRENT])
# One GoogleTest binary; each test case becomes a CTest test, listed when
# ctest runs (under qemu-arm in the armhf tree). CONCURRENT marks a binary
# whose code runs threads: its tests get the label "concurrent", and they are
# the only tests the tsan tree builds and runs.
function(qv_add_test name)
  cmake_parse_arguments(T "NO_MAIN;CONCURRENT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(QV_TSAN AND NOT T_CONCURRENT)
    # Still a target, so the folder's own settings on it keep working, but
    # neither built nor run in this tree.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(T_CONCURRENT)
    list(APPEND T_LABELS concurrent)
    set_property(GLOBAL APPEND PROPERTY QV_CONCURRENT_TESTS ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Labels are set by a script of their own that CTest reads after the
  # discovered tests: passed through the discovery's PROPERTIES a second
  # label would arrive as a property name.
  set(labels ${QV_TREE} ${T_LABELS})
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# qv_add_benchmark(<name> [ARM_TREE] SOURCES ... [LIBS ...]): Google
# Benchmark binary, built in the host tree only and never run by the test
# command. ARM_TREE builds it in the armhf tree instead, for a benchmark
# whose subject runs only there (when that tree finds the library).
# BOTH_TREES builds it in the host tree and in the armhf tree, for a ratio
# against a reference measured in the same run on each architecture.
function(qv_add_benchmark name)
  cmake_parse_arguments(B "ARM_TREE;BOTH_TREES" "" "SOURCES;LIBS" ${ARGN})
  set(arm_tree_ok FALSE)
  if(CMAKE_CROSSCOMPILING AND benchmark_FOUND)
    set(arm_tree_ok TRUE)
  endif()
  if(B_ARM_TREE)
    if(NOT arm_tree_ok)
      return()
    endif()
  elseif(NOT QV_BUILD_BENCHMARKS AND NOT (B_BOTH_TREES AND arm_tree_ok))
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# qv_add_fuzzer(<name> SOURCES ... [LIBS ...] [SECONDS n] [CORPUS dir]
#               [RSS_LIMIT_MB n] [MAX_LEN bytes] [SEED_SCRIPT file [SEED_ARGS ...]]):
# a libFuzzer target, built in the sanitizer tree only (clang), and run by
# CTest for a bounded time. A run whose memory passes RSS_LIMIT_MB (default
# 1024, the sanitizer's own overhead included) fails: an input that makes
# the code allocate far more than its size justifies is a finding. MAX_LEN
# lifts libFuzzer's 1 MiB cap on input size, for seeds of real sizes.
# SEED_SCRIPT (.py run by python3, .sh by bash) makes seeds at build time:
# it is called with a folder of its own, then SEED_ARGS, and the folder
# joins the corpus.
function(qv_add_fuzzer name)
  if(NOT QV_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  cmake_parse_arguments(F "" "SECONDS;CORPUS;RSS_LIMIT_MB;MAX_LEN;SEED_SCRIPT" "SOURCES;LIBS;SEED_ARGS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  if(NOT F_RSS_LIMIT_MB)
    set(F_RSS_LIMIT_MB 1024)
  endif()
  set(max_len "")
  if(F_MAX_LEN)
    set(max_len -max_len=${F_MAX_LEN})
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(corpus ${F_CORPUS})
  if(F_SEED_SCRIPT)
    get_filename_component(script "${F_SEED_SCRIPT}" ABSOLUTE)
    set(runner python3)
    if(script MATCHES "\\.sh$")
      set(runner bash)
    endif()
    set(seeds "${CMAKE_CURRENT_BINARY_DIR}/${name}.seeds")
    add_custom_command(OUTPUT ${seeds}.stamp
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${seeds}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds}
      COMMAND ${runner} ${script} ${seeds} ${F_SEED_ARGS}
      COMMAND ${CMAKE_COMMAND} -E touch ${seeds}.stamp
      DEPENDS ${script}
      COMMENT "Making the seeds of ${name}")
    add_custom_target(${name}_seeds DEPENDS ${seeds}.stamp)
    add_dependencies(${name} ${name}_seeds)
    list(APPEND corpus ${seeds})
  endif()
  # libFuzzer adds what it finds to its first corpus folder: give it an
  # empty scratch folder per run, so the seeds stay as made and every run
  # starts from the same inputs.
  set(scratch "${CMAKE_CURRENT_BINARY_DIR}/${name}.found")
  add_test(NAME ${name}
    COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && shift && exec \"$@\""
            fuzz "${scratch}" $<TARGET_FILE:${name}>
            -max_total_time=${F_SECONDS} -seed=1 -rss_limit_mb=${F_RSS_LIMIT_MB}
            ${max_len} "${scratch}" ${corpus})
  # The sanitizer's quarantine of freed blocks (256 MB by default) would
  # count against the limit: kept small, the limit measures the code.
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 600 LABELS "${QV_TREE};fuzz"
    ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::quarantine_size_mb=64")
endfunction()

# qv_tee_library(<name> [SHARED|STATIC] SOURCES ... [PUBLIC_INCLUDES ...]
#                [LIBS ...] [PUBLIC_LIBS ...])
# A TEE-side library, built the same way in every tree.
function(qv_tee_library name)
  cmake_parse_arguments(L "SHARED;STATIC" "" "SOURCES;PUBLIC_INCLUDES;LIBS;PUBLIC_LIBS" ${ARGN})
  set(kind STATIC)
  if(L_SHARED)
    set(kind SHARED)
  endif()
  add_library(${name} ${kind} ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${L_PUBLIC_INCLUDES})
  target_link_libraries(${name} PRIVATE ${L_LIBS} PUBLIC ${L_PUBLIC_LIBS})
endfunction()

# qv_test_programs(<test> [EMULATOR_DEFINE <name>] PROGRAMS <DEFINE> <target> ...)
# For a test that starts other programs of the build as processes: builds
# them before the test and hands their paths to it as compile definitions
# (DEFINE="path"). In a cross tree the emulator command line goes in
# EMULATOR_DEFINE, so the test can start the programs through it.
function(qv_test_programs test)
  cmake_parse_arguments(P "" "EMULATOR_DEFINE" "PROGRAMS" ${ARGN})
  list(LENGTH P_PROGRAMS count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET P_PROGRAMS ${i} define)
    list(GET P_PROGRAMS ${j} target)
    add_dependencies(${test} ${target})
    target_compile_definitions(${test} PRIVATE ${define}="$<TARGET_FILE:${target}>")
  endforeach()
  if(P_EMULATOR_DEFINE AND CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    target_compile_definitions(${test} PRIVATE ${P_EMULATOR_DEFINE}="${emulator}")
  endif()
endfunction()

# qv_tee_world_programs(<test> [PROGRAMS <DEFINE> <target> ...])
# A test that boots the TEE world under the emulator (the end-to-end world
# header): the rom folders (the product's, then the tests'), the emulator
# and the paths of the gate, key server, loader (the tests' build of it),
# monitor and driver simulators and host services it starts, as ZTA_E2E_*
# definitions, plus the test's own PROGRAMS.
function(qv_tee_world_programs test)
  cmake_parse_arguments(P "" "" "PROGRAMS" ${ARGN})
  target_compile_definitions(${test} PRIVATE ZTA_E2E_ROM_DIR="${QV_TA_ROM_DIR}"
    ZTA_E2E_TEST_ROM_DIR="${QV_TEST_ROM_DIR}")
  qv_test_programs(${test} EMULATOR_DEFINE ZTA_E2E_EMULATOR PROGRAMS ${P_PROGRAMS}
    ZTA_E2E_GATE qVgate
    ZTA_E2E_SECKEY qVSeckey
    ZTA_E2E_LOADER qVztaLoader_test_tas
    ZTA_E2E_MONITOR secure_monitor_sim
    ZTA_E2E_DRIVER nw_driver
    ZTA_E2E_ICU icu
    ZTA_E2E_SEM tz_sem
    ZTA_E2E_MEMORY_CLIENT memory_client
    ZTA_E2E_ROM_SERVER rom)
endfunction()

# qv_tee_library_pair(<name> OUTPUT_NAME <file> SOURCES ... [PUBLIC_INCLUDES ...]
#                     [PAIRED_LIBS ...] [PUBLIC_LIBS ...])
# A TEE library built twice: <name> shared, for every TEE program, and
# <name>_static, for the programs that carry their own static copies (the
# key server). PAIRED_LIBS are other such pairs: the shared build links
# their shared builds, the static build their static ones.
function(qv_tee_library_pair name)
  cmake_parse_arguments(P "" "OUTPUT_NAME" "SOURCES;PUBLIC_INCLUDES;PAIRED_LIBS;PUBLIC_LIBS" ${ARGN})
  foreach(kind SHARED STATIC)
    set(suffix "")
    if(kind STREQUAL "STATIC")
      set(suffix "_static")
    endif()
    list(TRANSFORM P_PAIRED_LIBS APPEND "${suffix}" OUTPUT_VARIABLE paired)
    qv_tee_library(${name}${suffix} ${kind}
      SOURCES ${P_SOURCES}
      PUBLIC_INCLUDES ${P_PUBLIC_INCLUDES}
      LIBS ${paired}
      PUBLIC_LIBS ${P_PUBLIC_LIBS})
    set_target_properties(${name}${suffix} PROPERTIES OUTPUT_NAME ${P_OUTPUT_NAME})
  endforeach()
endfunction()

# qv_add_concurrent_target(): the target "qv_concurrent_tests" builds every
# test marked CONCURRENT and whatever they start; the tsan tree builds it
# alone. Called once, after every folder is added.
function(qv_add_concurrent_target)
  get_property(tests GLOBAL PROPERTY QV_CONCURRENT_TESTS)
  add_custom_target(qv_concurrent_tests)
  if(tests)
    add_dependencies(qv_concurrent_tests ${tests})
  endif()
endfunction()
