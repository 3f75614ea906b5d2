# Writes a C++ source holding the page's files as byte arrays and the table find_asset looks in.
# Called as: cmake -DOUTPUT=file.cpp -DASSET_LIST=list.txt -P embed_assets.cmake, where each line of
# the list is "URL CONTENT-TYPE FILE"; text types are sent as UTF-8.
file(STRINGS "${ASSET_LIST}" ASSETS)
set(arrays "")
set(rows "")
set(number 0)
foreach(entry IN LISTS ASSETS)
  string(REGEX MATCH "^([^ ]+) ([^ ]+) (.+)$" matched "${entry}")
  set(url "${CMAKE_MATCH_1}")
  set(content_type "${CMAKE_MATCH_2}; charset=utf-8")
  set(file "${CMAKE_MATCH_3}")
  file(READ "${file}" bytes HEX)
  string(LENGTH "${bytes}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(APPEND arrays "// ${file}\nconst unsigned char asset_${number}[] = {\n${bytes}0};\n\n")
  string(APPEND rows "    Asset{\"${url}\", \"${content_type}\", std::string_view(reinterpret_cast<const char*>(asset_${number}), ${size})},\n")
  math(EXPR number "${number} + 1")
endforeach()
set(text "// The live page's files, built into the program; generated from web/page and uPlot by embed_assets.cmake.
#include <array>
#include <string_view>

#include \"request_policy.hpp\"

namespace canlib::web {

namespace {

${arrays}const std::array<Asset, ${number}> assets{{
${rows}}};

}  // namespace

const Asset* find_asset(std::string_view path)
{
    for (const Asset& asset : assets) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

}  // namespace canlib::web
")
# Written only when changed, so the library relinks only when a page file changed.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
