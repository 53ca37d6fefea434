# Run by ctest (see tests/CMakeLists.txt): every label of LABELS selects at
# least one test, and every test carries one of them, as ctest itself sees the
# suite; and no discovered test got its labels as a flattened list (LABELS
# "a;b" given to gtest_discover_tests arrives as LABELS a b: one label, and a
# property named b that swallows the next word; korvel_discover_tests is the
# way to give several).
#   cmake -DCTEST=... -DBUILD_DIR=... "-DLABELS=a;b;..." -P check_labels.cmake
function(count_tests out)
  execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N ${ARGN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT text MATCHES "Total Tests: ([0-9]+)")
    message(FATAL_ERROR "ctest -N ${ARGN} did not list the tests (status ${status}):\n${text}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${out}_text "${text}" PARENT_SCOPE)
endfunction()

set(failed FALSE)
foreach(label IN LISTS LABELS)
  count_tests(n -L "^${label}$")
  if(n EQUAL 0)
    message(SEND_ERROR "no test carries the label '${label}': ctest -L ${label} runs nothing")
    set(failed TRUE)
  endif()
endforeach()
list(JOIN LABELS "|" any)
count_tests(n -LE "^(${any})$")
if(NOT n EQUAL 0)
  message(SEND_ERROR "tests without any of the labels ${LABELS}:\n${n_text}")
  set(failed TRUE)
endif()
# The test files discovery wrote (those discovered when ctest runs were
# written by the listings above).
file(GLOB_RECURSE discovered "${BUILD_DIR}/tests/*_tests.cmake")
foreach(file IN LISTS discovered)
  file(STRINGS "${file}" flattened REGEX " LABELS [^ ()]+ [a-z]")
  if(flattened)
    list(GET flattened 0 first)
    message(SEND_ERROR "labels given as a flattened list in ${file}:\n${first}")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the suite's labels are not what it says")
endif()
