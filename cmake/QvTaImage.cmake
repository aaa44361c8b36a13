# TA images: a trusted application is an executable that carries its
# configuration record `ta_cfg` in section .rol4re_elf_aux, followed by the
# end record {0, 0}, and whose data symbol _ta_cfg points at it.
#
# In the armhf tree the image is linked with a script made at configure time
# from the cross linker's default script plus a PHDRS list, so the section
# lies in the read-only loadable segment and in a program header of type
# 0x60000014, where the loader looks for auxiliary records. A link without
# that header fails the build.
#
# In the host trees the image is a plain executable of the host: the record
# sits in the same section (the host linker places it with the read-only
# data) and _ta_cfg points at it, but there is no 0x60000014 header: the
# loader takes only 32-bit ARM images, so none would read it.

include_guard(GLOBAL)

set(QV_TA_IMAGE_DIR "${CMAKE_CURRENT_LIST_DIR}")

find_program(QV_READELF NAMES ${CMAKE_LIBRARY_ARCHITECTURE}-readelf readelf REQUIRED)

# Adds the phdr list after the output section statement matched by `regex`
# (one group: the whole statement) and checks it matched `count` times.
function(_qv_ta_ld_tag regex phdrs count)
  # Counted with ";" out of the way, since a match holding one would count
  # as two list items.
  string(REPLACE ";" "," plain "${_script}")
  string(REPLACE ";" "," plain_regex "${regex}")
  string(REGEX MATCHALL "${plain_regex}" found "${plain}")
  list(LENGTH found n)
  if(NOT n EQUAL ${count})
    message(FATAL_ERROR "TA linker script: ${count} match(es) of '${regex}' expected, ${n} found "
                        "in the default script of ${_ld}")
  endif()
  string(REGEX REPLACE "${regex}" "\\1 ${phdrs}" _script "${_script}")
  set(_script "${_script}" PARENT_SCOPE)
endfunction()

# Writes the TA image linker script to `out`: the default script of the
# linker the compiler drives, with every loadable section given its program
# headers. The list matches what a default link makes (no GNU_EH_FRAME: the
# ARM ABI unwinds through .ARM.exidx), plus `l4re_aux`. A program without
# thread-local data gets an empty TLS header, which the dynamic loader skips.
function(_qv_ta_linker_script out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=ld
    OUTPUT_VARIABLE _ld OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${_ld} --verbose
    OUTPUT_VARIABLE verbose RESULT_VARIABLE rc)
  string(FIND "${verbose}" "==================================================\n" first)
  string(FIND "${verbose}" "==================================================\n" last REVERSE)
  if(NOT rc EQUAL 0 OR first EQUAL -1 OR first EQUAL last)
    message(FATAL_ERROR "TA linker script: no default script from '${_ld} --verbose'")
  endif()
  math(EXPR first "${first} + 51")
  math(EXPR len "${last} - ${first}")
  string(SUBSTRING "${verbose}" ${first} ${len} _script)

  set(phdrs [=[
PHDRS
{
  phdr PT_PHDR PHDRS;
  interp PT_INTERP;
  text PT_LOAD FILEHDR PHDRS;
  data PT_LOAD;
  dynamic PT_DYNAMIC;
  note PT_NOTE;
  tls PT_TLS FLAGS (4);
  exidx 0x70000001;
  stack 0x6474e551 FLAGS (6);
  relro 0x6474e552;
  l4re_aux 0x60000014;
}
SECTIONS
{]=])
  string(REGEX MATCHALL "\nSECTIONS\n{" found "${_script}")
  list(LENGTH found n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "TA linker script: no SECTIONS block in the default script of ${_ld}")
  endif()
  string(REPLACE "\nSECTIONS\n{" "\n${phdrs}" _script "${_script}")

  # Read-only segment.
  _qv_ta_ld_tag("(\n  \\.interp[^\n]*})" ":text :interp" 1)
  _qv_ta_ld_tag("(\n  \\.note\\.gnu\\.build-id[^\n]*})"
    ":text :note\n  .note.ABI-tag : { *(.note.ABI-tag) } :text :note" 1)
  _qv_ta_ld_tag("(\n  \\.hash[^\n]*})" ":text" 1)
  _qv_ta_ld_tag("(\n  \\.rodata1[^\n]*})"
    "\n  .rol4re_elf_aux : { KEEP (*(.rol4re_elf_aux)) } :text :l4re_aux" 1)
  _qv_ta_ld_tag("(\n  \\.ARM\\.extab[^\n]*})" ":text" 1)
  _qv_ta_ld_tag("(__exidx_end = \\.\\);\n +})" ":text :exidx" 1)
  _qv_ta_ld_tag("(\n  \\.eh_frame_hdr[^\n]*})" ":text" 1)
  # Sections kept only when read-only (or only when writable) name their
  # headers themselves: a dropped one passes nothing on to the next.
  string(REGEX MATCHALL "ONLY_IF_RO {[^\n]*}" ro "${_script}")
  list(LENGTH ro n_ro)
  _qv_ta_ld_tag("(ONLY_IF_RO {[^\n]*})" ":text" ${n_ro})
  # Writable segment: everything up to the relro end is relro.
  string(REGEX MATCHALL "ONLY_IF_RW {[^\n]*}" rw "${_script}")
  list(LENGTH rw n_rw)
  _qv_ta_ld_tag("(ONLY_IF_RW {[^\n]*})" ":data :relro" ${n_rw})
  _qv_ta_ld_tag("(__tdata_start = \\.\\);\n[^\n]*\n +})" ":data :relro :tls" 1)
  _qv_ta_ld_tag("(\n  \\.tbss[^\n]*})" ":data :relro :tls" 1)
  _qv_ta_ld_tag("(__preinit_array_end = \\.\\);\n +})" ":data :relro" 1)
  _qv_ta_ld_tag("(\n  \\.dynamic[^\n]*})" ":data :relro :dynamic" 1)
  _qv_ta_ld_tag("(\n  \\.got [^\n]*})" ":data" 1)

  file(WRITE "${out}" "/* TA image script: made by cmake/QvTaImage.cmake from the default script\n"
                      "   of ${_ld}. */\n${_script}")
endfunction()

if(CMAKE_CROSSCOMPILING)
  set(QV_TA_LINKER_SCRIPT "${CMAKE_BINARY_DIR}/cmake/qv_ta_image.ld")
  _qv_ta_linker_script("${QV_TA_LINKER_SCRIPT}")
endif()

# Reads one 32-bit number argument (decimal or 0x hex) into `var` as eight
# lower-case hex digits.
function(_qv_ta_u32 var value what)
  if(NOT value MATCHES "^(0x[0-9a-fA-F]+|[0-9]+)$")
    message(FATAL_ERROR "qv_ta_image: ${what} '${value}' is not a number")
  endif()
  math(EXPR v "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${v}" 2 -1 v)
  string(LENGTH "${v}" n)
  if(n GREATER 8)
    message(FATAL_ERROR "qv_ta_image: ${what} '${value}' does not fit 32 bits")
  endif()
  math(EXPR padn "8 - ${n}")
  string(REPEAT "0" ${padn} pad)
  string(TOLOWER "${pad}${v}" v)
  set(${var} "${v}" PARENT_SCOPE)
endfunction()

# qv_ta_image(<target> SOURCES ... [LIBS ...] UUID <32 hex digits>
#             [VERSION n] [TA_TYPE n] [DRIVER_ID n] [FLAGS n] [IPC_BUF_SIZE n]
#             [RPMB_SIZE n] [LOG_TAG text] [ACCESS_CAPS n])
# A TA image named <target>, with the configuration record made from the
# arguments (VERSION 2, the 76-byte form, by default; any other version is
# the 72-byte form, which has no ACCESS_CAPS). The target's property
# TA_CFG_HEX holds the bytes of the record and its end record in hex, for
# tests that read them back from the image.
function(qv_ta_image name)
  cmake_parse_arguments(T ""
    "UUID;VERSION;TA_TYPE;DRIVER_ID;FLAGS;IPC_BUF_SIZE;RPMB_SIZE;LOG_TAG;ACCESS_CAPS"
    "SOURCES;LIBS" ${ARGN})
  string(TOLOWER "${T_UUID}" uuid)
  if(NOT uuid MATCHES "^[0-9a-f]+$" OR NOT uuid MATCHES "^................................$")
    message(FATAL_ERROR "qv_ta_image(${name}): UUID must be 32 hex digits, not '${T_UUID}'")
  endif()
  if(NOT DEFINED T_VERSION)
    set(T_VERSION 2)
  endif()
  foreach(field TA_TYPE DRIVER_ID FLAGS IPC_BUF_SIZE RPMB_SIZE ACCESS_CAPS)
    if(NOT DEFINED T_${field})
      set(T_${field} 0)
    endif()
  endforeach()
  foreach(field VERSION TA_TYPE DRIVER_ID FLAGS IPC_BUF_SIZE RPMB_SIZE ACCESS_CAPS)
    _qv_ta_u32(${field} "${T_${field}}" "${field}")
  endforeach()
  if(VERSION STREQUAL "00000002")
    set(size 0000004c)
  else()
    set(size 00000048)
    if(NOT ACCESS_CAPS STREQUAL "00000000")
      message(FATAL_ERROR "qv_ta_image(${name}): ACCESS_CAPS needs VERSION 2")
    endif()
  endif()
  string(LENGTH "${T_LOG_TAG}" tag_len)
  if(tag_len GREATER 15 OR NOT T_LOG_TAG MATCHES "^[A-Za-z0-9_.:@ -]*$")
    message(FATAL_ERROR "qv_ta_image(${name}): LOG_TAG '${T_LOG_TAG}' must be at most 15 "
                        "letters, digits or _.:@ -")
  endif()

  # The record in C++, and its bytes in hex as the image must hold them.
  string(SUBSTRING "${uuid}" 0 8 time_low)
  string(SUBSTRING "${uuid}" 8 4 time_mid)
  string(SUBSTRING "${uuid}" 12 4 time_hi)
  set(node_c "")
  set(node_hex "")
  foreach(i RANGE 16 30 2)
    string(SUBSTRING "${uuid}" ${i} 2 b)
    list(APPEND node_c "0x${b}")
    string(APPEND node_hex "${b}")
  endforeach()
  list(JOIN node_c ", " node_c)
  string(HEX "${T_LOG_TAG}" tag_hex)
  math(EXPR tag_pad "32 - 2 * ${tag_len}")
  string(REPEAT "0" ${tag_pad} pad)
  string(APPEND tag_hex "${pad}")

  set(hex "")
  foreach(word 000000e0 ${size} ${VERSION} ${TA_TYPE} 00000000 00000000 ${DRIVER_ID}
               ${time_low})
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" le "${word}")
    string(APPEND hex "${le}")
  endforeach()
  foreach(half ${time_mid} ${time_hi})
    string(REGEX REPLACE "(..)(..)" "\\2\\1" le "${half}")
    string(APPEND hex "${le}")
  endforeach()
  string(APPEND hex "${node_hex}")
  foreach(word ${FLAGS} ${IPC_BUF_SIZE} ${RPMB_SIZE})
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" le "${word}")
    string(APPEND hex "${le}")
  endforeach()
  string(APPEND hex "${tag_hex}")
  if(size STREQUAL "0000004c")
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" le "${ACCESS_CAPS}")
    string(APPEND hex "${le}")
  endif()
  string(APPEND hex "0000000000000000")

  set(cfg_source "${CMAKE_CURRENT_BINARY_DIR}/${name}_ta_cfg.cc")
  file(CONFIGURE OUTPUT "${cfg_source}" @ONLY CONTENT [=[
// Made by qv_ta_image for @name@: the TA's configuration record and the end
// of its auxiliary records, and _ta_cfg pointing at the record.
#include "zta_ta_cfg.h"

namespace {
struct Aux_records {
  ta_cfg cfg;  // a 72-byte record ends at access_caps, which is then 0
  uint32_t end[2];
};

__attribute__((section(".rol4re_elf_aux"), used, aligned(4)))
const Aux_records kAux = {
    {TA_CFG_RECORD_TYPE, 0x@size@, 0x@VERSION@, 0x@TA_TYPE@, 0, 0, 0x@DRIVER_ID@,
     {0x@time_low@, 0x@time_mid@, 0x@time_hi@, {@node_c@}},
     0x@FLAGS@, 0x@IPC_BUF_SIZE@, 0x@RPMB_SIZE@, "@T_LOG_TAG@", 0x@ACCESS_CAPS@},
    {ZTA_AUX_END, 0}};
}  // namespace

extern "C" {
extern ta_cfg const *_ta_cfg;
ta_cfg const *_ta_cfg = &kAux.cfg;
}
]=])

  add_executable(${name} ${T_SOURCES} "${cfg_source}")
  target_link_libraries(${name} PRIVATE ${T_LIBS} zta_ta_cfg)
  set_target_properties(${name} PROPERTIES TA_CFG_HEX "${hex}" TA_UUID "${uuid}")
  if(QV_TA_LINKER_SCRIPT)
    target_link_options(${name} PRIVATE -no-pie "LINKER:-T,${QV_TA_LINKER_SCRIPT}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${QV_TA_LINKER_SCRIPT}")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DREADELF=${QV_READELF} -DIMAGE=$<TARGET_FILE:${name}>
              -P "${QV_TA_IMAGE_DIR}/qv_ta_image_check.cmake"
      VERBATIM)
  endif()
endfunction()

# Test keys and certificate modules of this build, made when first needed:
# ${QV_TA_KEY_DIR} holds the private keys (never leave the build tree),
# ${QV_TA_ROM_DIR} the modules "ca.cert", "cycle_time_cert.cert" and one
# "<uuid>.cert" per signed TA.
set(QV_TA_SIGN_DIR "${PROJECT_SOURCE_DIR}/l4/tools/ta_sign")
set(QV_TA_KEY_DIR "${CMAKE_BINARY_DIR}/ta_keys")
set(QV_TA_ROM_DIR "${CMAKE_BINARY_DIR}/rom")
# ${QV_TEST_ROM_DIR} holds the boot modules only the tests boot: the TEE of a
# test serves them after those of ${QV_TA_ROM_DIR}, the TEE scripts/run boots
# never sees them.
set(QV_TEST_ROM_DIR "${CMAKE_BINARY_DIR}/test_rom")

# qv_boot_module(<target> [TEST])
# Puts the program <target> among the boot modules, "rom/<target>": those of
# the product, or with TEST those only the tests boot.
function(qv_boot_module target)
  cmake_parse_arguments(M "TEST" "" "" ${ARGN})
  set(dir "${QV_TA_ROM_DIR}")
  if(M_TEST)
    set(dir "${QV_TEST_ROM_DIR}")
    # A tree built before the tests' modules had a folder of their own
    # still holds this one among the product's.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E rm -f "${QV_TA_ROM_DIR}/${target}" VERBATIM)
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${dir}")
endfunction()

function(_qv_ta_keys uuid)
  if(NOT TARGET qv_ta_ca)
    add_custom_command(
      OUTPUT ${QV_TA_KEY_DIR}/ca.key ${QV_TA_KEY_DIR}/ca.pem
             ${QV_TA_ROM_DIR}/ca.cert ${QV_TA_ROM_DIR}/cycle_time_cert.cert
      COMMAND ${QV_TA_SIGN_DIR}/ta_test_keys ca ${QV_TA_KEY_DIR} ${QV_TA_ROM_DIR}
      DEPENDS ${QV_TA_SIGN_DIR}/ta_test_keys
      COMMENT "Making the test CA and certificate modules" VERBATIM)
    add_custom_target(qv_ta_ca DEPENDS ${QV_TA_ROM_DIR}/ca.cert)
  endif()
  if(NOT TARGET qv_ta_key_${uuid})
    add_custom_command(
      OUTPUT ${QV_TA_KEY_DIR}/${uuid}.key ${QV_TA_ROM_DIR}/${uuid}.cert
      COMMAND ${QV_TA_SIGN_DIR}/ta_test_keys ta ${QV_TA_KEY_DIR} ${QV_TA_ROM_DIR} ${uuid}
      # A CA made again must issue the TA's certificate again.
      DEPENDS ${QV_TA_SIGN_DIR}/ta_test_keys ${QV_TA_KEY_DIR}/ca.key ${QV_TA_ROM_DIR}/ca.cert
      COMMENT "Making the test signing key of TA ${uuid}" VERBATIM)
    add_custom_target(qv_ta_key_${uuid} DEPENDS ${QV_TA_ROM_DIR}/${uuid}.cert)
    add_dependencies(qv_ta_key_${uuid} qv_ta_ca)
  endif()
endfunction()

# qv_ta_sign(<name> IMAGE <qv_ta_image target> [COUNTER n] [PROTOCOL 1|2]
#            [NAME text])
# Target <name> writes the signed image <image file>.signed: the image and its
# signature trailer, signed with the TA's test key, whose certificate is the
# module rom/<uuid>.cert. COUNTER is the anti-rollback counter (-1, none, by
# default), PROTOCOL the verify protocol (1 by default), NAME the TA name
# whose digest protocol 1 carries (the image target's name by default).
# The target's property SIGNED_IMAGE names the file.
function(qv_ta_sign name)
  cmake_parse_arguments(S "" "IMAGE;COUNTER;PROTOCOL;NAME" "" ${ARGN})
  get_target_property(uuid ${S_IMAGE} TA_UUID)
  if(NOT uuid)
    message(FATAL_ERROR "qv_ta_sign(${name}): ${S_IMAGE} is not a qv_ta_image target")
  endif()
  if(NOT DEFINED S_COUNTER)
    set(S_COUNTER -1)
  endif()
  if(NOT S_PROTOCOL)
    set(S_PROTOCOL 1)
  endif()
  if(NOT S_NAME)
    set(S_NAME ${S_IMAGE})
  endif()
  _qv_ta_keys(${uuid})
  set(signed "$<TARGET_FILE:${S_IMAGE}>.signed")
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.stamp
    COMMAND ${QV_TA_SIGN_DIR}/ta_sign --key ${QV_TA_KEY_DIR}/${uuid}.key
            --cert ${QV_TA_ROM_DIR}/${uuid}.cert --uuid ${uuid} --name ${S_NAME}
            --counter ${S_COUNTER} --protocol ${S_PROTOCOL}
            $<TARGET_FILE:${S_IMAGE}> ${signed}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/${name}.stamp
    DEPENDS ${S_IMAGE} ${QV_TA_SIGN_DIR}/ta_sign qv_ta_key_${uuid}
            ${QV_TA_ROM_DIR}/${uuid}.cert
    COMMENT "Signing TA image ${S_IMAGE}" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name}.stamp)
  add_dependencies(${name} qv_ta_key_${uuid})
  set_target_properties(${name} PROPERTIES SIGNED_IMAGE "${signed}" TA_UUID ${uuid}
                                           TA_COUNTER ${S_COUNTER} TA_PROTOCOL ${S_PROTOCOL})
endfunction()
