# Writes OUTPUT, a header holding the page's style sheet and script as string constants, so
# that the program carries them and the page fetches nothing.
file(READ "${CSS}" css)
file(READ "${JS}" js)
foreach(text IN ITEMS "${css}" "${js}")
  string(FIND "${text}" ")asset\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "an asset holds the raw string delimiter )asset\"")
  endif()
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Made by embed.cmake from page.css and page.js; do not edit.\n#pragma once\n#include <string_view>\n"
  "inline constexpr std::string_view kPageCss = R\"asset(${css})asset\";\n"
  "inline constexpr std::string_view kPageJs = R\"asset(${js})asset\";\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
