# Runs the files that must fail and checks that each fails at its step:
# status 1, a FAIL line per test, and the failing step's line in the output.
execute_process(COMMAND ${PROGRAM} --board ${BOARD} --elf ${ELF} ${DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "status ${status}, not 1:\n${out}${err}")
endif()
foreach(expected
    "FAIL  ${DIR}/absent-sensor.yaml:1: "
    "      line 5: fail-serial: \"NULL\"\n      expected no line containing 'NULL'\n      the console printed 'Pressure sersor NULL'"
    "FAIL  ${DIR}/late-roll.yaml:1: "
    "      line 6: expect-report: {roll: 60 +- 0.5, within: 2s}\n"
    "0 passed, 2 failed, 0 skipped\n")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${expected}\n--- output:\n${out}")
  endif()
endforeach()
