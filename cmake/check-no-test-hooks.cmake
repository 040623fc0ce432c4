# Fails when the shipped engine library holds a test hook of the protocol
# (its fault points or anything named TestFault outside the platform
# layer's PL_TestFault_*). Every symbol is listed, the library's own
# (static, hidden) ones included; a listing without PROTO_DispatchHeader
# (a stripped library) fails too, since it would prove nothing.
#   cmake -DNM=nm -DLIBRARY=libzads.so -P check-no-test-hooks.cmake
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed (${rc})")
endif()
if(NOT symbols MATCHES "PROTO_DispatchHeader")
  message(FATAL_ERROR "${LIBRARY} lists no PROTO_DispatchHeader: no symbol table to check")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "TestFault|CmdFault|FaultIfArmed" AND NOT line MATCHES "PL_TestFault_")
    string(APPEND found "\n  ${line}")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${LIBRARY} holds test hooks of the protocol:${found}")
endif()
message(STATUS "${LIBRARY}: no test hook of the protocol")
