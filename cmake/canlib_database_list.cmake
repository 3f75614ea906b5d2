# canlib_database_list(TARGET [NAME ...]): a static library TARGET that defines
# canlib::logs::built_in_databases() (logs/database_list.hpp) with can1 first and then each NAME, a
# database of canlib_add_database(), in order. vxbus and the Python module link one such list.
set(CANLIB_DATABASE_LIST_DIR "${CMAKE_CURRENT_LIST_DIR}/../logs")

function(canlib_database_list target)
  set(CANLIB_DATABASE_INCLUDES "")
  set(CANLIB_DATABASE_ENTRIES "")
  foreach(name IN LISTS ARGN)
    if(name STREQUAL "can1")
      message(FATAL_ERROR "canlib_database_list(${target}): can1 is always in the list, first")
    endif()
    string(APPEND CANLIB_DATABASE_INCLUDES "#include \"${name}_descriptions.hpp\"\n#include \"${name}_reflection.hpp\"\n")
    string(APPEND CANLIB_DATABASE_ENTRIES
      "        {\"${name}\", Catalogue(reflection::${name}::messages, reflection::${name}::descriptions)},\n")
  endforeach()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  configure_file(${CANLIB_DATABASE_LIST_DIR}/database_list.cpp.in ${source} @ONLY)
  add_library(${target} STATIC ${source})
  target_include_directories(${target} PUBLIC ${CANLIB_DATABASE_LIST_DIR})
  target_link_libraries(${target} PUBLIC vx_can_logs)
  foreach(name IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE ${name}_reflection)
  endforeach()
  target_compile_options(${target} PRIVATE ${CANLIB_WARNINGS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
