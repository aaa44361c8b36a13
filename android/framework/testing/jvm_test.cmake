# qv_jvm_test(name SOURCES src... JAVA_DIR dir [LIBS lib...] [PROGRAMS DEFINE target...]
#             [VARIANTS NAME dir ...])
#
# A GoogleTest binary that runs a real JVM (OpenJDK 17) inside the device
# sandbox. The Java sources under JAVA_DIR are compiled into a class folder of
# the build tree; the test gets QV_JAVA (the java launcher) and QV_JAVA_CLASSES
# (that folder) as compile definitions, and <jvm_command.h> to build the
# command line (with -Xcheck:jni) and find that check's complaints. PROGRAMS
# pairs are passed on to qv_test_programs. Each VARIANTS pair compiles the
# sources of its folder (against the main classes) into a class folder of
# its own, given as QV_JAVA_CLASSES_<NAME>: put it before QV_JAVA_CLASSES on
# the class path and its classes replace the main ones of the same name.
#
# Host tree only: the JVM is not built with the sanitizer runtime a library of
# the asan tree would need loaded first. Nothing is declared when the JDK or
# the sandbox fixture is missing.
function(qv_jvm_test name)
  cmake_parse_arguments(J "" "JAVA_DIR" "SOURCES;LIBS;PROGRAMS;VARIANTS" ${ARGN})
  find_program(QV_JAVAC javac PATHS /usr/lib/jvm/java-17-openjdk-amd64/bin NO_DEFAULT_PATH)
  find_program(QV_JAVA java PATHS /usr/lib/jvm/java-17-openjdk-amd64/bin NO_DEFAULT_PATH)
  if(NOT TARGET device_sandbox_fixture OR NOT QV_JAVAC OR NOT QV_JAVA OR QV_SANITIZE)
    return()
  endif()
  file(GLOB_RECURSE java_sources CONFIGURE_DEPENDS ${J_JAVA_DIR}/*.java)
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/${name}_classes)
  add_custom_command(OUTPUT ${classes}/.stamp
    COMMAND ${QV_JAVAC} -d ${classes} ${java_sources}
    COMMAND ${CMAKE_COMMAND} -E touch ${classes}/.stamp
    DEPENDS ${java_sources}
    COMMENT "Compiling the Java side of ${name}")
  add_custom_target(${name}_java DEPENDS ${classes}/.stamp)

  qv_add_test(${name}
    SOURCES ${J_SOURCES}
    LIBS device_sandbox_fixture ${J_LIBS}
    LABELS sandbox)
  add_dependencies(${name} ${name}_java)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  if(J_PROGRAMS)
    qv_test_programs(${name} PROGRAMS ${J_PROGRAMS})
  endif()
  target_compile_definitions(${name} PRIVATE
    QV_JAVA="${QV_JAVA}" QV_JAVA_CLASSES="${classes}")
  while(J_VARIANTS)
    list(POP_FRONT J_VARIANTS variant variant_dir)
    file(GLOB_RECURSE variant_sources CONFIGURE_DEPENDS ${variant_dir}/*.java)
    set(variant_classes ${CMAKE_CURRENT_BINARY_DIR}/${name}_${variant}_classes)
    add_custom_command(OUTPUT ${variant_classes}/.stamp
      COMMAND ${QV_JAVAC} -cp ${classes} -d ${variant_classes} ${variant_sources}
      COMMAND ${CMAKE_COMMAND} -E touch ${variant_classes}/.stamp
      DEPENDS ${variant_sources} ${classes}/.stamp
      COMMENT "Compiling the ${variant} classes of ${name}")
    add_custom_target(${name}_${variant}_java DEPENDS ${variant_classes}/.stamp)
    add_dependencies(${name} ${name}_${variant}_java)
    target_compile_definitions(${name} PRIVATE QV_JAVA_CLASSES_${variant}="${variant_classes}")
  endwhile()
endfunction()
