# Checks the symbols of the engine library (cmake -P):
#   -DCHECK=no-test-symbols  no symbol, static ones included, of a test hook
#   -DCHECK=two-exports      the dynamic symbols it defines are exactly
#                            ZADS_StartTrevik and ZADS_StopTrevik
#   -DCHECK=all-reached      every function the engine's archives define
#                            (-DARCHIVES=core,platform) is kept in one of the
#                            shipped programs (-DSHIPPED=libzads.so,host,cli),
#                            which are linked with --gc-sections: a function
#                            that only tests and benchmarks call is dropped
#                            from all of them and fails the check
# with -DLIBRARY=<libzads.so> -DNM=<nm>.
# Names that only the tests may have (the platform layer's fault and clock
# hooks, and any fault point of the command handlers); matched against the
# raw (mangled) names that nm lists, static ones included.
cmake_policy(VERSION 3.25)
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
elseif(CHECK STREQUAL "all-reached")
  string(REPLACE "," ";" ARCHIVES "${ARCHIVES}")
  string(REPLACE "," ";" SHIPPED "${SHIPPED}")
  # Defined functions (T, t) of an nm listing, with the suffixes of the
  # compiler's split and specialised copies (.cold, .constprop.0, .isra.0,
  # .part.0) taken off. Weak ones (W) are inline functions and templates of
  # headers, the standard library's among them: not the project's own.
  function(defined_functions file out)
    execute_process(COMMAND ${NM} --defined-only ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${NM} ${file} failed (${rc})")
    endif()
    string(REGEX MATCHALL "[0-9a-fA-F]+ [Tt] [^\n]+" lines "${listing}")
    set(names "")
    foreach(line ${lines})
      string(REGEX REPLACE "^[0-9a-fA-F]+ [Tt] " "" name "${line}")
      # The standard library's templates instantiated for a type of an
      # anonymous namespace are local (t), not weak, and an unoptimised
      # build (the sanitizers') keeps copies the link then drops: not ours.
      if(name MATCHES "^_ZN?K?(S[tabsiod]|9__gnu_cxx)")
        continue()
      endif()
      string(REGEX REPLACE "\\.(cold|constprop|isra|part|lto_priv)(\\.[0-9]+)*$" "" name "${name}")
      list(APPEND names "${name}")
    endforeach()
    list(REMOVE_DUPLICATES names)
    set(${out} "${names}" PARENT_SCOPE)
  endfunction()
  set(kept "")
  foreach(program ${SHIPPED})
    defined_functions(${program} names)
    list(APPEND kept ${names})
  endforeach()
  if(NOT kept MATCHES "PROTO_DispatchHeader")
    message(FATAL_ERROR "${SHIPPED} list no PROTO_DispatchHeader: no symbol table to check")
  endif()
  set(unreached "")
  foreach(archive ${ARCHIVES})
    defined_functions(${archive} names)
    foreach(name ${names})
      if(NOT name IN_LIST kept)
        list(APPEND unreached "${name}")
      endif()
    endforeach()
  endforeach()
  if(unreached)
    list(SORT unreached)
    execute_process(COMMAND c++filt ${unreached} OUTPUT_VARIABLE readable ERROR_QUIET)
    if(NOT readable)
      string(REPLACE ";" "\n" readable "${unreached}")
    endif()
    message(FATAL_ERROR "functions of the engine that no shipped program reaches (only tests "
      "or benchmarks call them, or nothing does; one called only in its own file and inlined "
      "there wants internal linkage): move them into a test-only file, or delete them:\n${readable}")
  endif()
else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
