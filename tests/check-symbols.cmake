# cmake -DBINARY=<unstripped tessamo> -P check-symbols.cmake
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -C --defined-only ${BINARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm ${BINARY} failed (${result})")
endif()

# REQUIRED (a ;-list) names another program's own symbols.
if(DEFINED REQUIRED)
    set(required ${REQUIRED})
else()
    set(required "frmMain::frmMain" "frmMain::Usart_TimerUpdate" "LinkFrame::evaluateBurst"
        "ParamTable::judge")
endif()
set(forbidden "SimBoard" "boardLikePortSource" "LinkFrame::statusResponse"
    "LinkFrame::configResponse" "LinkFrame::writeAck")

foreach(name IN LISTS required)
    string(FIND "${symbols}" "${name}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${BINARY} lacks ${name}: not the window, or stripped")
    endif()
endforeach()
foreach(name IN LISTS forbidden)
    string(FIND "${symbols}" "${name}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "${BINARY} carries ${name}, which belongs to the simulated module")
    endif()
endforeach()
list(LENGTH required required_count)
message(STATUS "${BINARY}: ${required_count} window symbols found, no simulator symbol")
