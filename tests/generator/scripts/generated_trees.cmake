# Helpers of the generator's CTest scripts: run can_codegen into a fresh directory, and compare two
# generated trees file by file, byte for byte.

# Runs CODEGEN on `database` into the emptied `output`; `working_directory` is where it runs.
function(generate database output working_directory)
  file(REMOVE_RECURSE "${output}")
  file(MAKE_DIRECTORY "${working_directory}")
  execute_process(COMMAND "${CODEGEN}" "${database}" "${output}"
                  WORKING_DIRECTORY "${working_directory}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "can_codegen ${database} ${output} failed (${result}):\n${out}${err}")
  endif()
endfunction()

# Sets `result_var` to a description of every difference between the trees `expected` and `actual`
# (missing, unexpected and differing files, with a unified diff where diff is at hand); empty when
# they are the same.
function(compare_trees expected actual result_var)
  file(GLOB_RECURSE expected_files RELATIVE "${expected}" "${expected}/*")
  file(GLOB_RECURSE actual_files RELATIVE "${actual}" "${actual}/*")
  list(SORT expected_files)
  list(SORT actual_files)
  find_program(DIFF_PROGRAM diff)
  set(report "")
  foreach(file IN LISTS expected_files)
    if(NOT file IN_LIST actual_files)
      string(APPEND report "missing from ${actual}: ${file}\n")
      continue()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${expected}/${file}" "${actual}/${file}"
                    RESULT_VARIABLE different)
    if(different)
      string(APPEND report "differs: ${file}\n")
      if(DIFF_PROGRAM)
        execute_process(COMMAND "${DIFF_PROGRAM}" -u "${expected}/${file}" "${actual}/${file}"
                        OUTPUT_VARIABLE diff_text)
        string(APPEND report "${diff_text}")
      endif()
    endif()
  endforeach()
  foreach(file IN LISTS actual_files)
    if(NOT file IN_LIST expected_files)
      string(APPEND report "not expected in ${actual}: ${file}\n")
    endif()
  endforeach()
  if(NOT expected_files)
    string(APPEND report "no files at all in ${expected}\n")
  endif()
  set(${result_var} "${report}" PARENT_SCOPE)
endfunction()
