# cmake -DCODEGEN=... -DDATABASES="a.dbc|b.dbc" -DWORK_DIR=... -P check_determinism.cmake
# Generates each database twice, into fresh directories, once by absolute path from WORK_DIR and
# once by a path relative to the database's own directory, and fails on any byte of difference.
cmake_minimum_required(VERSION 3.19)
include("${CMAKE_CURRENT_LIST_DIR}/generated_trees.cmake")

string(REPLACE "|" ";" databases "${DATABASES}")
foreach(database IN LISTS databases)
  get_filename_component(name "${database}" NAME_WE)
  get_filename_component(directory "${database}" DIRECTORY)
  get_filename_component(file_name "${database}" NAME)
  generate("${database}" "${WORK_DIR}/${name}_first" "${WORK_DIR}")
  generate("./${file_name}" "${WORK_DIR}/${name}_second" "${directory}")
  compare_trees("${WORK_DIR}/${name}_first" "${WORK_DIR}/${name}_second" differences)
  if(differences)
    message(NOTICE "${differences}")
    message(FATAL_ERROR "Two runs of the generator on ${database} differ (above).")
  endif()
endforeach()
