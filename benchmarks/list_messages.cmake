# Writes the names of the messages in a generated codec header, in catalogue order, as an X-macro
# list (one `CANLIB_BENCH_MESSAGE(<msg>)` a line), so that the typed benchmarks of every message
# follow the database without a hand-kept list. Usage:
#     cmake -DHEADER=can1.h -DOUTPUT=can1_message_list.inc -P list_messages.cmake
file(STRINGS "${HEADER}" prototypes REGEX "int can1_[a-z0-9_]+_pack\\(")
set(list "// The messages of ${HEADER}, in catalogue order; written by list_messages.cmake.\n")
foreach(prototype IN LISTS prototypes)
  string(REGEX MATCH "int can1_([a-z0-9_]+)_pack\\(" ignored "${prototype}")
  string(APPEND list "CANLIB_BENCH_MESSAGE(${CMAKE_MATCH_1})\n")
endforeach()
# Rewritten only when the list changes, so that a regenerated header with the same messages
# rebuilds nothing here.
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${list}" @ONLY)
