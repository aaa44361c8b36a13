# Helpers shared by the vision-processor toolchain libraries; each library's
# CMakeLists.txt includes this file.
include_guard(GLOBAL)

# qdpx_toolchain_library(<name> VERSION_SCRIPT <file> SOURCES ...):
# a shared library whose file name is the target name plus ".so" (the
# names already begin with "lib"; also the soname), exporting what the
# version script names and nothing else.
function(qdpx_toolchain_library name)
  cmake_parse_arguments(L "" "VERSION_SCRIPT" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${L_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" LINK_DEPENDS ${L_VERSION_SCRIPT})
  target_link_options(${name} PRIVATE -Wl,--version-script=${L_VERSION_SCRIPT})
  if(NOT QV_SANITIZE)
    # The sanitizer runtimes are resolved by the executable, not the library.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# qdpx_toolchain_c_client(<name> SOURCE <file.c> ARGS ... [DEPENDS ...]):
# a plain-C program run as a test that finds a library's exports with
# dlvsym; the headers of every toolchain library are visible to it.
function(qdpx_toolchain_c_client name)
  cmake_parse_arguments(C "" "SOURCE" "ARGS;DEPENDS" ${ARGN})
  add_executable(${name} ${C_SOURCE})
  target_include_directories(${name} PRIVATE
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qdpx_elf/include
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qdpx_debuginfo/include
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qdpx_ci_compiler/include
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/qdpx_config/include)
  target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  # Linked by the C++ driver so that, in the sanitizer tree, the C++ parts
  # of the sanitizer runtimes the libraries need are present.
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  if(C_DEPENDS)
    add_dependencies(${name} ${C_DEPENDS})
  endif()
  if(C_ARGS)
    add_test(NAME ${name} COMMAND ${name} ${C_ARGS})
    set_tests_properties(${name} PROPERTIES LABELS "${QV_TREE}")
  endif()
endfunction()

# qdpx_toolchain_fixtures(<target> SCRIPT <script> DIR <dir> [INPUTS ...]):
# runs the fixture script (bash SCRIPT DIR) at build time under an ALL
# target, again when the script or one of the files it builds from changes.
function(qdpx_toolchain_fixtures target)
  cmake_parse_arguments(F "" "SCRIPT;DIR;COMMENT" "INPUTS" ${ARGN})
  add_custom_command(OUTPUT ${F_DIR}/stamp
    COMMAND bash ${F_SCRIPT} ${F_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${F_DIR}/stamp
    DEPENDS ${F_SCRIPT} ${F_INPUTS}
    COMMENT "${F_COMMENT}")
  add_custom_target(${target} ALL DEPENDS ${F_DIR}/stamp)
endfunction()
