# korvel_discover_tests(TARGET LABELS label... [TIMEOUT seconds]
#                       [FILTER gtest-filter] [PRE_TEST])
#
# gtest_discover_tests with labels and a time-out that arrive whole.
# gtest_discover_tests hands its PROPERTIES on as one flat list, so a property
# of several values (LABELS "system;browser") is split into separate words,
# and the words after it are taken as properties of their own: the second
# label and the time-out are lost without a word. Here the target's tests are
# discovered as usual, and ctest then sets their properties from a file of
# their own, read after the discovered tests (TEST_LIST names them).
#
# FILTER discovers only the tests a gtest filter selects, so that one
# executable's tests can carry different labels (the same filter with a
# leading '-' discovers the rest). PRE_TEST discovers the tests when ctest
# runs rather than at build time.
function(korvel_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PRE_TEST" "TIMEOUT;FILTER" "LABELS")
  if(NOT arg_LABELS)
    message(FATAL_ERROR "korvel_discover_tests(${target}): every test needs a label")
  endif()
  # One list of names per discovery: a target may be discovered more than once.
  get_property(count TARGET ${target} PROPERTY KORVEL_DISCOVERIES)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY KORVEL_DISCOVERIES ${count})
  set(list ${target}_${count}_TESTS)

  set(extra)
  if(arg_PRE_TEST)
    list(APPEND extra DISCOVERY_MODE PRE_TEST)
  endif()
  if(arg_FILTER)
    list(APPEND extra TEST_FILTER ${arg_FILTER})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 30 TEST_LIST ${list} ${extra})

  set(properties "LABELS [==[${arg_LABELS}]==]")
  if(arg_TIMEOUT)
    string(APPEND properties " TIMEOUT ${arg_TIMEOUT}")
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${list}_properties.cmake")
  file(WRITE "${script}" "if(${list})\n  set_tests_properties(\${${list}} PROPERTIES ${properties})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
