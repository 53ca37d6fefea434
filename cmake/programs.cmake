# The programs a user runs: each gets a man page made from its own --help and
# --version by help2man at build time, and `cmake --install` puts programs
# and pages under the prefix (bin/, share/man/man1/).
include(GNUInstallDirs)
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man not found: run scripts/setup.sh host")
endif()

set(KORVEL_MAN_DIR ${CMAKE_BINARY_DIR}/man/man1)
add_custom_target(man-pages ALL)

# korvel_user_program(TARGET "one line for the page's NAME section")
function(korvel_user_program target summary)
  set(page ${KORVEL_MAN_DIR}/${target}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVEL_MAN_DIR}
    COMMAND ${HELP2MAN} --no-info --section=1 --name=${summary} --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target}
    COMMENT "Man page ${target}.1"
    VERBATIM)
  add_custom_target(man-${target} DEPENDS ${page})
  add_dependencies(man-pages man-${target})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
