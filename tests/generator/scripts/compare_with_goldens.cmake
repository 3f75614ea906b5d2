# cmake -DCODEGEN=... -DDATABASE=... -DGOLDEN_DIR=... -DWORK_DIR=... -P compare_with_goldens.cmake
# Regenerates DATABASE into WORK_DIR and fails unless every file equals its golden byte for byte.
cmake_minimum_required(VERSION 3.19)
include("${CMAKE_CURRENT_LIST_DIR}/generated_trees.cmake")

generate("${DATABASE}" "${WORK_DIR}/output" "${WORK_DIR}")
compare_trees("${GOLDEN_DIR}" "${WORK_DIR}/output" differences)
if(differences)
  # Printed as it is: FATAL_ERROR would re-flow the diff.
  message(NOTICE "${differences}")
  message(FATAL_ERROR "The generator's output for ${DATABASE} is not the golden output (above). If the change "
                      "is intended, run `cmake --build <build-dir> --target refresh-generator-goldens` and review "
                      "the goldens' diff line by line.")
endif()
