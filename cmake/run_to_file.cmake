# cmake "-DPROGRAM=[emulator;...;]program" "-DARGS=a;b" -DOUTPUT=file -P run_to_file.cmake
# Writes what PROGRAM ARGS prints to OUTPUT; fails the build when the program fails.
execute_process(COMMAND ${PROGRAM} ${ARGS} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: exit code ${result}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
