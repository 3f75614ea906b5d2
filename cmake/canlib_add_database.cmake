# canlib_add_database(NAME DATABASE.dbc [RENAME OLD=NEW ...]): a further bus database beside can1,
# generated into its own libraries and namespaces:
#   NAME_codec       the flat C codec (NAME.h: NAME_<msg>_pack, ...) and the typed layer
#                    (canlib::frame::decoded::NAME, canlib::encode::NAME, canlib::decode::NAME,
#                    canlib::callback::NAME), a static library;
#   NAME_reflection  its reflection and descriptions tables (canlib::reflection::NAME::messages and
#                    ::descriptions), a static library linking NAME_codec.
# The transceiver and the channel stay can1's. RENAME passes each OLD=NEW to `can_codegen --rename`
# for names that clash with a macro of the system headers.
set(CANLIB_DATABASE_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/..")

function(canlib_add_database name database)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "RENAME")
  get_filename_component(database "${database}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}_generated")
  set(renames "")
  foreach(rename IN LISTS ARG_RENAME)
    list(APPEND renames --rename "${rename}")
  endforeach()
  if(TARGET can_codegen)
    set(codegen $<TARGET_FILE:can_codegen>)
  else()
    set(codegen "${CAN_CODEGEN}")
  endif()
  set(codec_files ${output}/codec/${name}.h ${output}/codec/${name}.c
                  ${output}/typed/${name}_typed.hpp ${output}/typed/${name}_typed.cpp)
  # The header-only decode and dispatch, for programs that compile against them (with the include
  # directories of NAME_codec and canlib::codec_inline).
  set(inline_files ${output}/codec/${name}_inline.h ${output}/typed/${name}_inline_decode.hpp
                   ${output}/typed/${name}_inline_dispatch.hpp)
  set(reflection_files ${output}/reflection/${name}_reflection.hpp ${output}/reflection/${name}_reflection.cpp
                       ${output}/reflection/${name}_descriptions.hpp ${output}/reflection/${name}_descriptions.cpp)
  add_custom_command(
    OUTPUT ${codec_files} ${inline_files} ${reflection_files}
    COMMAND ${codegen} --name ${name} ${renames} ${database} ${output}
    DEPENDS ${database} $<$<TARGET_EXISTS:can_codegen>:can_codegen>
    COMMENT "Generating the ${name} codec, typed layer and reflection table from ${database}"
    VERBATIM)
  # Both libraries wait for one run of the generator (Makefile generators would run it in each).
  add_custom_target(${name}_generated DEPENDS ${codec_files} ${inline_files} ${reflection_files})

  add_library(${name}_codec STATIC ${output}/codec/${name}.c ${output}/typed/${name}_typed.cpp)
  target_include_directories(${name}_codec
    PUBLIC ${output}/codec ${output}/typed ${CANLIB_DATABASE_SOURCE_DIR}/typed
    PRIVATE ${CANLIB_DATABASE_SOURCE_DIR}/codec)
  target_compile_features(${name}_codec PUBLIC cxx_std_17)
  # Each arithmetic operation of encode and decode is rounded on its own, as in can1's library.
  target_compile_options(${name}_codec PRIVATE ${CANLIB_WARNINGS} -ffp-contract=off)
  set_target_properties(${name}_codec PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_dependencies(${name}_codec ${name}_generated)

  add_library(${name}_reflection STATIC ${output}/reflection/${name}_reflection.cpp
                                        ${output}/reflection/${name}_descriptions.cpp)
  target_include_directories(${name}_reflection PUBLIC ${output}/reflection ${CANLIB_DATABASE_SOURCE_DIR}/reflection)
  target_link_libraries(${name}_reflection PUBLIC ${name}_codec)
  target_compile_options(${name}_reflection PRIVATE ${CANLIB_WARNINGS})
  set_target_properties(${name}_reflection PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_dependencies(${name}_reflection ${name}_generated)
endfunction()
