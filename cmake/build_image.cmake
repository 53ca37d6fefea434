# Builds the firmware image with the arm preset (cmake -P, SOURCE_DIR set):
# configures it first when it has never been configured, then builds it.
if(NOT EXISTS ${SOURCE_DIR}/build/arm/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset arm
                  WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the arm preset failed (is gcc-arm-none-eabi installed? scripts/setup.sh firmware)")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build --preset arm --parallel 4
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the firmware image failed")
endif()
