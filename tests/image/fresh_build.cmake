# Builds the firmware image from nothing in BUILD_DIR, as on a fresh machine,
# and checks that the build prints no warning, prints the size summary and
# leaves every output. Run as: cmake -DSOURCE_DIR=... -DBUILD_DIR=... -P fresh_build.cmake
file(REMOVE_RECURSE ${BUILD_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --preset arm -B ${BUILD_DIR}
                WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE configure_log ERROR_VARIABLE configure_log RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the image failed:\n${configure_log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} -j 4
                OUTPUT_VARIABLE build_log ERROR_VARIABLE build_log RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the image failed:\n${build_log}")
endif()
string(TOLOWER "${configure_log}${build_log}" log)
if(log MATCHES "warning:|cmake warning")
  message(FATAL_ERROR "the image builds with warnings:\n${configure_log}${build_log}")
endif()
if(NOT build_log MATCHES "Korvel\\.elf: flash [0-9]+ of [0-9]+ bytes [^\n]*, RAM [0-9]+ of [0-9]+ bytes")
  message(FATAL_ERROR "no size report in the build output:\n${build_log}")
endif()
foreach(output Korvel.elf Korvel.bin Korvel.hex Korvel.map main.o Velmora_Korvel.o)
  if(NOT EXISTS ${BUILD_DIR}/bin/${output})
    message(FATAL_ERROR "the build did not leave bin/${output}")
  endif()
endforeach()
string(REGEX MATCH "Korvel\\.elf: flash[^\n]*" summary "${build_log}")
message("${summary}")
