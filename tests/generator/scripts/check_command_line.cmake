# cmake -DCODEGEN=... -DGOOD_DATABASE=... -DWORK_DIR=... -P check_command_line.cmake
# The executable's contract: --check passes a good database silently; a bad database, a missing file
# and a wrong call fail with a non-zero status and say why on stderr, with nothing on stdout.
cmake_minimum_required(VERSION 3.19)

function(run_codegen)
  execute_process(COMMAND "${CODEGEN}" ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(result "${result}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Fails unless the last run exited with a non-zero status, printed nothing on stdout and printed
# text matching `stderr_regex` on stderr.
function(expect_failure what stderr_regex)
  if(result EQUAL 0 OR NOT result MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${what}: expected a non-zero exit status, got '${result}'")
  endif()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "${what}: expected nothing on stdout, got:\n${out}")
  endif()
  if(NOT err MATCHES "${stderr_regex}")
    message(FATAL_ERROR "${what}: stderr does not match '${stderr_regex}':\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

run_codegen(--check "${GOOD_DATABASE}")
if(NOT result EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "--check ${GOOD_DATABASE}: expected status 0 and no output, got '${result}':\n${out}${err}")
endif()

# Line 3 overlaps line 2.
set(bad "${WORK_DIR}/overlapping.dbc")
file(WRITE "${bad}" "BO_ 100 pair: 2 node\n"
                   " SG_ low : 0|8@1+ (1,0) [0|255] \"\" node\n"
                   " SG_ high : 4|8@1+ (1,0) [0|255] \"\" node\n")
set(bad_message "^[^\n]*/overlapping\\.dbc:3: error: signal 'high' overlaps signal 'low' in message 'pair'\n$")
run_codegen(--check "${bad}")
expect_failure("--check ${bad}" "${bad_message}")
run_codegen("${bad}" "${WORK_DIR}/output")
expect_failure("generating from ${bad}" "${bad_message}")
if(EXISTS "${WORK_DIR}/output")
  message(FATAL_ERROR "generating from ${bad} wrote ${WORK_DIR}/output although the database is bad")
endif()

run_codegen(--check "${WORK_DIR}/absent.dbc")
expect_failure("--check of a missing file" "absent\\.dbc: error: cannot open")

# A name that clashes with a macro of the system headers builds under another name.
set(clashing "${WORK_DIR}/clashing.dbc")
file(WRITE "${clashing}" "BO_ 100 status: 1 node\n SG_ errno : 0|8@1+ (1,0) [0|255] \"\" node\n")
run_codegen(--check "${clashing}")
expect_failure("--check ${clashing}" "clashing\\.dbc:2: error: signal name 'errno'")
run_codegen(--check --rename errno=error_number "${clashing}")
if(NOT result EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "--check --rename errno=error_number: expected status 0, got '${result}':\n${err}")
endif()
run_codegen(--rename errno=error_number "${clashing}" "${WORK_DIR}/renamed")
file(READ "${WORK_DIR}/renamed/codec/clashing.h" renamed_header)
if(NOT renamed_header MATCHES "uint8_t error_number;")
  message(FATAL_ERROR "--rename errno=error_number did not rename the field:\n${renamed_header}")
endif()
run_codegen(--check --rename erno=error_number "${clashing}")
expect_failure("a rename that matches nothing" "--rename erno=error_number: no database, message or signal has the name 'erno'")
run_codegen(--check --rename errno "${clashing}")
expect_failure("a rename without a new name" "--rename takes NAME=NEW_NAME")

# A directory opens like a file; reading it fails, and that is said rather than read as "no messages".
run_codegen(--check "${WORK_DIR}")
expect_failure("--check of a directory" "command_line_check: error: cannot read the database file: Is a directory")

run_codegen("${GOOD_DATABASE}")
expect_failure("a call without an output directory" "usage: can_codegen")

# Asking for help is not an error.
run_codegen(--help)
if(NOT result EQUAL 0 OR NOT out MATCHES "^usage: can_codegen" OR NOT err STREQUAL "")
  message(FATAL_ERROR "--help: expected status 0 and the usage on stdout, got '${result}':\n${out}${err}")
endif()

# A run that cannot write one of its files leaves the previous output whole: here reflection/ is
# a plain file, so the last files cannot be written, while the codec of a changed database could.
set(first "${WORK_DIR}/first/bus.dbc")
set(second "${WORK_DIR}/second/bus.dbc")
file(WRITE "${first}" "BO_ 100 one: 1 node\n SG_ a : 0|8@1+ (1,0) [0|255] \"\" node\n")
file(WRITE "${second}" "BO_ 100 one: 1 node\n SG_ a : 0|8@1+ (1,0) [0|255] \"\" node\n"
                       "BO_ 101 two: 1 node\n SG_ b : 0|8@1+ (1,0) [0|255] \"\" node\n")
set(output "${WORK_DIR}/atomic")
run_codegen("${first}" "${output}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "generating from ${first} failed (${result}):\n${err}")
endif()
file(READ "${output}/codec/bus.h" header_before)
file(REMOVE_RECURSE "${output}/reflection")
file(WRITE "${output}/reflection" "in the way\n")
run_codegen("${second}" "${output}")
expect_failure("generating into a tree whose reflection/ is a file" "reflection/bus_reflection\\.[ch]pp: error: cannot write")
file(READ "${output}/codec/bus.h" header_after)
if(NOT header_after STREQUAL header_before)
  message(FATAL_ERROR "a failed run changed ${output}/codec/bus.h; the previous output must stay whole")
endif()
file(GLOB_RECURSE leftovers "${output}/*.partial")
if(leftovers)
  message(FATAL_ERROR "a failed run left temporary files behind: ${leftovers}")
endif()
