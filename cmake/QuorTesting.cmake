# One place that gives every test its environment: a headless Qt platform,
# a GStreamer registry of its own (tests never share or pollute the user's
# registry cache), the project's plugin path and a time-out.
find_package(GTest REQUIRED)

set(QUOR_TEST_TMP ${PROJECT_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${QUOR_TEST_TMP})

# Sanitizer settings every test process gets (the unused ones are inert):
# leaks fail the asan run, races the tsan run; the suppression files name
# libraries only, never the project's own code.
set(_san_dir ${PROJECT_SOURCE_DIR}/tests/sanitizers)
# intercept_tls_get_addr=0: GCC 12's runtime takes a dynamic TLS block that
# happens to start 16 bytes past a page boundary for one with an old glibc
# header and reads the words before it, so now and then LeakSanitizer's
# tracer dies at exit ("Tracer caught signal 11") after every test passed.
set(QUOR_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
  "LSAN_OPTIONS=suppressions=${_san_dir}/lsan.supp:print_suppressions=0"
  "TSAN_OPTIONS=suppressions=${_san_dir}/tsan.supp:print_suppressions=0:second_deadlock_stack=1:history_size=4"
  "UBSAN_OPTIONS=print_stacktrace=1")
if(QUOR_SANITIZE OR QUOR_TSAN)
  # GLib's slice allocator recycles memory behind the sanitizers' backs: plain
  # malloc and free let them see every block's life (leaks, reuse by another thread).
  list(APPEND QUOR_SANITIZER_ENV "G_SLICE=always-malloc")
endif()

# Sanitized builds run several times slower: their time-outs grow alike.
if(QUOR_TSAN)
  set(QUOR_TIMEOUT_SCALE 4)
elseif(QUOR_SANITIZE)
  set(QUOR_TIMEOUT_SCALE 3)
else()
  set(QUOR_TIMEOUT_SCALE 1)
endif()

# A de_DE.UTF-8 locale (decimal comma) generated into the build, for tests of
# texts that must not follow the locale; tests point LOCPATH at it (through
# QUOR_TEST_LOCPATH), so nothing is generated system-wide.
set(QUOR_TEST_LOCPATH ${PROJECT_BINARY_DIR}/locale)
find_program(QUOR_LOCALEDEF localedef)
if(QUOR_LOCALEDEF)
  add_custom_command(OUTPUT ${QUOR_TEST_LOCPATH}/de_DE.UTF-8/LC_NUMERIC
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUOR_TEST_LOCPATH}
    # localedef exits non-zero for mere warnings; the files are what counts.
    COMMAND sh -c "'${QUOR_LOCALEDEF}' -i de_DE -f UTF-8 '${QUOR_TEST_LOCPATH}/de_DE.UTF-8' || test -e '${QUOR_TEST_LOCPATH}/de_DE.UTF-8/LC_NUMERIC'"
    COMMENT "Generating the de_DE.UTF-8 test locale" VERBATIM)
  add_custom_target(quor_test_locales ALL DEPENDS ${QUOR_TEST_LOCPATH}/de_DE.UTF-8/LC_NUMERIC)
endif()

# GStreamer objects a test program may leave behind, by type (subtypes too).
set(QUOR_GST_LEAK_TYPES "GstElement,GstPad,GstBus,GstBufferPool,GstBuffer,GstMessage")

# quor_add_test(NAME SOURCES src... [LIBS lib...] [TIMEOUT s] [LABELS l...] [ENV K=V...] [NO_GTEST] [GST_LEAKS])
# GST_LEAKS: the program runs under GStreamer's leaks tracer and fails when
# an object of those types is still alive after its last test.
function(quor_add_test name)
  cmake_parse_arguments(T "NO_GTEST;GST_LEAKS" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(T_GST_LEAKS)
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/GstLeakCheck.cpp)
    list(APPEND T_LIBS PkgConfig::GST)
    list(APPEND T_ENV "GST_TRACERS=leaks(${QUOR_GST_LEAK_TYPES})" "QUOR_GST_LEAK_CHECK=1")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  quor_warnings(${name})
  if(NOT T_NO_GTEST)
    target_link_libraries(${name} PRIVATE GTest::gmock GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  set_property(TARGET ${name} PROPERTY QUOR_TEST_ENV "${T_ENV}")
  quor_add_test_run(${name} ${name} TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS})
endfunction()

# quor_add_test_run(NAME PROGRAM [TIMEOUT s] [LABELS l...] [ENV K=V...]): a run of
# a test program of quor_add_test in its own folder; another run of one program
# sees another world (its ENV added to the program's).
function(quor_add_test_run name program)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;ENV" ${ARGN})
  get_property(_program_env TARGET ${program} PROPERTY QUOR_TEST_ENV)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${QUOR_TIMEOUT_SCALE}")
  add_test(NAME ${name} COMMAND ${program})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GST_REGISTRY=${QUOR_TEST_TMP}/${name}.registry;GST_PLUGIN_PATH_1_0=${PROJECT_BINARY_DIR}/gst-plugins;GST_REGISTRY_FORK=no;QUOR_TEST_TMP=${QUOR_TEST_TMP}/${name};QUOR_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUOR_PROGRAM_DIR=${QUOR_PROGRAM_DIR};QUOR_TEST_LOCPATH=${QUOR_TEST_LOCPATH};${QUOR_SANITIZER_ENV};${_program_env};${T_ENV}")
  file(MAKE_DIRECTORY ${QUOR_TEST_TMP}/${name})
endfunction()

# A shell-driven test (end-to-end runs of the real programs) with the same environment.
function(quor_add_script_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "COMMAND;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${QUOR_TIMEOUT_SCALE}")
  # The whole program loads libav's codec libraries, and at exit
  # libgpg-error's destructor has tripped TSan's own deadlock-detector CHECK
  # (an internal assertion, not a report) now and then: the programs run
  # here keep race detection, the lock-order checks stay with the unit tests.
  set(_env ${QUOR_SANITIZER_ENV})
  list(TRANSFORM _env REPLACE "^(TSAN_OPTIONS=.*)$" "\\1:detect_deadlocks=0")
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "GST_REGISTRY=${QUOR_TEST_TMP}/${name}.registry;GST_PLUGIN_PATH_1_0=${PROJECT_BINARY_DIR}/gst-plugins;QUOR_TEST_TMP=${QUOR_TEST_TMP}/${name};QUOR_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUOR_PROGRAM_DIR=${QUOR_PROGRAM_DIR};QUOR_BUILD_DIR=${PROJECT_BINARY_DIR};QUOR_TEST_LOCPATH=${QUOR_TEST_LOCPATH};${_env};${T_ENV}")
  file(MAKE_DIRECTORY ${QUOR_TEST_TMP}/${name})
endfunction()

# LD_PRELOAD for tests on the user-space V4L2 cameras (tests/support/fakev4l2).
# The library is built without sanitizers; a program linked to the shared
# ASan runtime (GCC's way) needs that runtime first in the list, so it is
# named before the library. A statically linked runtime (clang's) needs nothing.
# The same holds for the full-disk library (tests/support/faultio).
set(QUOR_FAKE_V4L2_PRELOAD "$<TARGET_FILE:quor_fake_v4l2>")
set(QUOR_FAULT_IO_PRELOAD "$<TARGET_FILE:quor_fault_io>")
if(QUOR_SANITIZE OR QUOR_TSAN)
  set(_quor_runtime libasan.so)
  if(QUOR_TSAN)
    set(_quor_runtime libtsan.so)  # the same holds for ThreadSanitizer's runtime
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_quor_runtime}
                  OUTPUT_VARIABLE _quor_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${_quor_asan_runtime}" AND EXISTS "${_quor_asan_runtime}")
    set(QUOR_FAKE_V4L2_PRELOAD "${_quor_asan_runtime}:$<TARGET_FILE:quor_fake_v4l2>")
    set(QUOR_FAULT_IO_PRELOAD "${_quor_asan_runtime}:$<TARGET_FILE:quor_fault_io>")
  endif()
endif()
