# Regenerates the main form into the build tree and compares it with the committed src/app/frm_main.ui.
#   cmake -DPYTHON=... -DGENERATOR=scripts/gen-main-form.py -DCOMMITTED=src/app/frm_main.ui -DOUTPUT=... -P this
execute_process(COMMAND ${PYTHON} ${GENERATOR} ${OUTPUT} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED} RESULT_VARIABLE differs)
if(differs)
  execute_process(COMMAND diff -u ${COMMITTED} ${OUTPUT} OUTPUT_VARIABLE delta)
  string(SUBSTRING "${delta}" 0 3000 delta)
  message(FATAL_ERROR "${COMMITTED} is not what ${GENERATOR} makes; edit the generator's table, "
                      "run it, and commit both.\n${delta}")
endif()
