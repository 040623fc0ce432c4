# Checks the symbols of the engine library (cmake -P):
#   -DCHECK=no-test-symbols  no symbol, static ones included, of a test hook
#   -DCHECK=two-exports      the dynamic symbols it defines are exactly
#                            ZADS_StartTrevik and ZADS_StopTrevik
# with -DLIBRARY=<libzads.so> -DNM=<nm>.
# Names that only the tests may have (the platform layer's fault and clock
# hooks, and any fault point of the command handlers); matched against the
# raw (mangled) names that nm lists, static ones included.
set(ZADS_TEST_SYMBOL_PATTERNS "PL_Test" "TestFault" "TestClock" "CmdFault" "FaultIfArmed")

if(CHECK STREQUAL "no-test-symbols")
  execute_process(COMMAND ${NM} ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${LIBRARY} failed (${rc})")
  endif()
  # A stripped library lists nothing and would prove nothing.
  if(NOT symbols MATCHES "PROTO_DispatchHeader")
    message(FATAL_ERROR "${LIBRARY} lists no PROTO_DispatchHeader: no symbol table to check")
  endif()
  foreach(pattern ${ZADS_TEST_SYMBOL_PATTERNS})
    string(REGEX MATCHALL "[^\n]*${pattern}[^\n]*" found "${symbols}")
    if(found)
      string(REPLACE ";" "\n" found "${found}")
      message(FATAL_ERROR "${LIBRARY} holds test symbols (${pattern}):\n${found}")
    endif()
  endforeach()
elseif(CHECK STREQUAL "two-exports")
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${LIBRARY} failed (${rc})")
  endif()
  string(REGEX MATCHALL "[^ \n]+\n" names "${symbols}")
  string(REPLACE "\n" "" names "${names}")
  list(SORT names)
  if(NOT names STREQUAL "ZADS_StartTrevik;ZADS_StopTrevik")
    message(FATAL_ERROR "${LIBRARY} exports '${names}', not exactly ZADS_StartTrevik and ZADS_StopTrevik")
  endif()
else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
