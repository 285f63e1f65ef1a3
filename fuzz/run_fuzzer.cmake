# cmake -DFUZZER=... -DSEEDS=... -DWORK=... -DSECONDS=... -P run_fuzzer.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/findings)
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${WORK}/corpus)

execute_process(
    COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=160 -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${WORK}/findings/ ${WORK}/corpus
    RESULT_VARIABLE result)

file(GLOB findings ${WORK}/findings/*)
if(NOT result EQUAL 0 OR findings)
    message(FATAL_ERROR "fuzzer exit ${result}; findings: ${findings}")
endif()
