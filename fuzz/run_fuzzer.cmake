# cmake -DFUZZER=... -DRUNS=... -DWORK=... -DSEEDS=... [-DEXTRA_SEEDS=...] [-DDICTIONARY=...]
#       -P run_fuzzer.cmake
# Runs one fuzz target over its seeds for a fixed number of inputs. What it finds new goes to a
# scratch corpus under WORK, emptied first, so the checked-in seeds never change and every run
# starts from the same place; a crashing input is kept in WORK.
file(REMOVE_RECURSE ${WORK}/new)
file(MAKE_DIRECTORY ${WORK}/new)
set(_options -runs=${RUNS} -max_total_time=60 -timeout=10 -print_final_stats=1
             -artifact_prefix=${WORK}/)
if(DICTIONARY)
  list(APPEND _options -dict=${DICTIONARY})
endif()
execute_process(COMMAND ${FUZZER} ${_options} ${WORK}/new ${SEEDS} ${EXTRA_SEEDS}
                RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${_status}); the input is kept in ${WORK}")
endif()
