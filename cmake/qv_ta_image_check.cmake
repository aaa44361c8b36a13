# Build step of every armhf TA image (cmake -DREADELF=... -DIMAGE=... -P):
# the image must have the auxiliary program header (LOOS+0x14, type
# 0x60000014) and it must hold section .rol4re_elf_aux. A failing image is
# removed, so the next build links it again.
execute_process(COMMAND ${READELF} -lW ${IMAGE} OUTPUT_VARIABLE phdrs RESULT_VARIABLE rc)
set(problem "")
if(NOT rc EQUAL 0)
  set(problem "readelf -lW failed")
elseif(NOT phdrs MATCHES "\n  LOOS\\+0x14 ")
  set(problem "no program header LOOS+0x14")
else()
  # Section-to-segment lines are in header order; find the aux header's.
  string(REGEX MATCHALL "\n  [A-Z][A-Za-z_+0-9]* +0x" types "${phdrs}")
  list(TRANSFORM types REPLACE "[\n ]|0x$" "")
  list(FIND types "LOOS+0x14" index)
  string(REGEX MATCH "\n   0*${index} +[^\n]*" mapping "${phdrs}")
  if(index EQUAL -1 OR NOT mapping MATCHES " \\.rol4re_elf_aux( |$)")
    set(problem "program header LOOS+0x14 does not hold .rol4re_elf_aux")
  endif()
endif()
if(problem)
  file(REMOVE ${IMAGE})
  message(FATAL_ERROR "TA image ${IMAGE}: ${problem}\n${phdrs}")
endif()
