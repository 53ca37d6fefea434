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
    "FAIL  ${DIR}/no-console.yaml:1: "
    "      line 5: wait-serial: \"Motion sersor\"\n      expected a line containing 'Motion sersor'\n      still open when the board stopped: "
    "(status 3) at 0.101 s"
    "FAIL  ${DIR}/no-console.yaml:7: "
    "      still open when the test's timeout of 5.000 s ran out"
    "0 passed, 4 failed, 0 skipped\n")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output: ${expected}\n--- output:\n${out}")
  endif()
endforeach()
