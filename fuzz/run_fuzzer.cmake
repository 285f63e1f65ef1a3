# cmake -DFUZZER=... -DCORPUS=... -DWORK=... -DRUNS=... -DSEED=... [-DMAX_LEN=...]
#       [-DSEEDS_ONLY=ON] -P run_fuzzer.cmake
#
# First every file of the corpus in the tree goes through the target once, so that a
# regression fails for certain; then a fuzz run from a copy of it with a fixed seed and a
# fixed number of inputs, so that the same tree always runs the same inputs. SEEDS_ONLY
# starts from the seed-* files alone (to show what the run finds without the findings).
if(NOT MAX_LEN)
    set(MAX_LEN 256)
endif()
if(SEEDS_ONLY)
    file(GLOB inputs ${CORPUS}/seed-*)
else()
    file(GLOB inputs ${CORPUS}/*)
endif()
if(NOT inputs)
    message(FATAL_ERROR "no inputs in ${CORPUS}")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/findings)

list(LENGTH inputs count)
message(STATUS "replaying ${count} inputs of ${CORPUS}")
execute_process(COMMAND ${FUZZER} -artifact_prefix=${WORK}/findings/ ${inputs}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE replay_log)
if(NOT result EQUAL 0)
    message("${replay_log}")
    message(FATAL_ERROR "replay of the corpus failed (exit ${result})")
endif()

file(COPY ${inputs} DESTINATION ${WORK}/corpus)
execute_process(
    COMMAND ${FUZZER} -seed=${SEED} -runs=${RUNS} -max_len=${MAX_LEN} -len_control=0
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
            -artifact_prefix=${WORK}/findings/ ${WORK}/corpus
    RESULT_VARIABLE result)

file(GLOB findings ${WORK}/findings/*)
if(NOT result EQUAL 0 OR findings)
    message(FATAL_ERROR "fuzzer exit ${result}; findings: ${findings}")
endif()
