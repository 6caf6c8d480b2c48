# Build step: the fetched Bun runs and is the version the program expects.
# Expects BUN (the program) and EXPECTED (the version).
execute_process(COMMAND "${BUN}" --version
                OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "runtimes: ${BUN} --version failed (${status}): ${error}")
endif()
if(NOT version STREQUAL EXPECTED)
  message(FATAL_ERROR "runtimes: ${BUN} is version ${version}, the program expects ${EXPECTED}")
endif()
