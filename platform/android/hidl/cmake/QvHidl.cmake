# qv_hidl_package(<target> PACKAGE <name@version> ROOT <prefix> <folder>
#                 [ROOTS <prefix> <folder> ...] [LIBS ...] [EXCLUDE_RUNTIME])
#
# Runs Debian's hidl-gen at build time over the .hal files of one package
# and builds what it emits (proxies, stubs, passthrough wrappers) into the
# shared library <target>, linked against the HIDL runtime of this layer.
# ROOT maps the package prefix to the folder that holds the package tree
# (and its current.txt); ROOTS adds the roots of imported packages.
# Consumers get the generated headers (<pkg/path/version/IName.h>).
# Nothing generated is kept in the source tree.
find_program(QV_HIDL_GEN hidl-gen REQUIRED)
set(QV_HIDL_BASE_ROOT "${CMAKE_CURRENT_LIST_DIR}/../hal" CACHE INTERNAL "")

function(qv_hidl_generate out_headers out_sources)
  cmake_parse_arguments(G "" "PACKAGE;OUTDIR" "ROOT;ROOTS" ${ARGN})
  list(GET G_ROOT 0 prefix)
  list(GET G_ROOT 1 folder)
  string(REGEX MATCH "^([^@]+)@([0-9]+\\.[0-9]+)$" matched "${G_PACKAGE}")
  if(NOT matched)
    message(FATAL_ERROR "qv_hidl_generate: bad package name ${G_PACKAGE}")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(version "${CMAKE_MATCH_2}")
  string(LENGTH "${prefix}" prefix_length)
  string(SUBSTRING "${name}" ${prefix_length} -1 rest)
  string(REPLACE "." "/" rest_path "${rest}")
  string(REPLACE "." "/" package_path "${name}")
  set(hal_dir "${folder}${rest_path}/${version}")
  file(GLOB hal_files CONFIGURE_DEPENDS "${hal_dir}/*.hal")
  if(NOT hal_files)
    message(FATAL_ERROR "qv_hidl_generate: no .hal files in ${hal_dir}")
  endif()

  set(roots -r "${prefix}:${folder}")
  set(root_files "${folder}/current.txt")
  set(extra ${G_ROOTS})
  list(LENGTH extra extra_count)
  if(extra_count GREATER 0)
    math(EXPR last "${extra_count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET extra ${i} extra_prefix)
      list(GET extra ${j} extra_folder)
      list(APPEND roots -r "${extra_prefix}:${extra_folder}")
      file(GLOB_RECURSE extra_hals CONFIGURE_DEPENDS "${extra_folder}/*.hal")
      list(APPEND root_files ${extra_hals} "${extra_folder}/current.txt")
    endforeach()
  endif()

  set(gen_dir "${G_OUTDIR}/${package_path}/${version}")
  set(headers "")
  set(sources "")
  foreach(hal IN LISTS hal_files)
    get_filename_component(base "${hal}" NAME_WE)
    if(base STREQUAL "types")
      list(APPEND headers "${gen_dir}/types.h" "${gen_dir}/hwtypes.h")
      list(APPEND sources "${gen_dir}/types.cpp")
    else()
      string(SUBSTRING "${base}" 1 -1 stem)
      foreach(h ${base} IHw${stem} BpHw${stem} BnHw${stem} Bs${stem})
        list(APPEND headers "${gen_dir}/${h}.h")
      endforeach()
      list(APPEND sources "${gen_dir}/${stem}All.cpp")
    endif()
  endforeach()

  # Two changes to what hidl-gen emits. Its tables of enum values are
  # explicit specialisations of a variable template, which clang gives
  # external linkage, so every file that includes them would define them;
  # they get "inline" (a no-op for gcc). A proxy's linkToDeath answers
  # false for any failure of the transport, so a refused watch of a live
  # service would look like its death: it answers through
  # details::linkToDeathResult, an error for a failure that may pass.
  set(enum_headers ${headers})
  list(FILTER enum_headers INCLUDE REGEX "/types\\.h$")
  set(patch_command "")
  if(enum_headers)
    set(patch_command COMMAND sed -i "s/^template<> constexpr std::array</template<> inline constexpr std::array</"
        ${enum_headers})
  endif()
  set(link_patch_command "")
  set(interface_sources ${sources})
  list(FILTER interface_sources INCLUDE REGEX "All\\.cpp$")
  if(interface_sources)
    set(link_patch_command COMMAND sed -i
        "s/return (remote()->linkToDeath(binder_recipient) == ::android::OK)/return ::android::hardware::details::linkToDeathResult(remote()->linkToDeath(binder_recipient))/"
        ${interface_sources})
  endif()
  add_custom_command(OUTPUT ${headers} ${sources}
    COMMAND ${QV_HIDL_GEN} -o "${G_OUTDIR}" -L c++-headers ${roots} ${G_PACKAGE}
    ${patch_command}
    COMMAND ${QV_HIDL_GEN} -o "${G_OUTDIR}" -L c++-sources ${roots} ${G_PACKAGE}
    ${link_patch_command}
    DEPENDS ${hal_files} ${root_files}
    COMMENT "hidl-gen ${G_PACKAGE}"
    VERBATIM)
  set(${out_headers} ${headers} PARENT_SCOPE)
  set(${out_sources} ${sources} PARENT_SCOPE)
endfunction()

function(qv_hidl_package target)
  cmake_parse_arguments(P "" "PACKAGE" "ROOT;ROOTS;LIBS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/hidl_gen")
  qv_hidl_generate(headers sources PACKAGE ${P_PACKAGE} OUTDIR "${out}"
                   ROOT ${P_ROOT} ROOTS android.hidl "${QV_HIDL_BASE_ROOT}/android/hidl/" ${P_ROOTS})
  add_library(${target} SHARED ${sources} ${headers})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${P_PACKAGE})
  target_include_directories(${target} PUBLIC "${out}")
  # What hidl-gen emits is not ours to tidy.
  target_compile_options(${target} PRIVATE -w)
  target_link_libraries(${target} PUBLIC android_hidl ${P_LIBS})
endfunction()
