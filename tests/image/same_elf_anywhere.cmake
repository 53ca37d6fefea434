# The same sources build the same Korvel.elf in any folder: the image is
# built twice from nothing, once in one build folder from the sources where
# they are, once in another reached through a link (another path to the same
# sources, as a second clone has), and the two ELF files must be equal byte
# for byte, debug information included.
# Run as: cmake -DSOURCE_DIR=... -DWORK_DIR=... -P same_elf_anywhere.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(CREATE_LINK ${SOURCE_DIR} ${WORK_DIR}/elsewhere SYMBOLIC)
foreach(build IN ITEMS "one;${SOURCE_DIR}" "two;${WORK_DIR}/elsewhere")
  list(GET build 0 name)
  list(GET build 1 sources)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${sources} --preset arm -B ${WORK_DIR}/${name}
                  WORKING_DIRECTORY ${sources} OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the image in ${name} failed:\n${log}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/${name} --target Korvel -j 4
                  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the image in ${name} failed:\n${log}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/one/bin/Korvel.elf ${WORK_DIR}/two/bin/Korvel.elf
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "Korvel.elf differs between ${WORK_DIR}/one and ${WORK_DIR}/two (a path in the image?)")
endif()
file(READ ${WORK_DIR}/two/bin/Korvel.elf elf HEX)
string(HEX "${WORK_DIR}" work_hex)
string(FIND "${elf}" "${work_hex}" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "Korvel.elf names its build folder ${WORK_DIR}")
endif()
message("Korvel.elf is the same in both folders")
