# cmake -DSOURCE=theme.cpp -DFONT=DejaVuSans.ttf -DOUT=file.ttf -DSUBSET=pyftsubset -P subset_font.cmake
# Writes OUT: FONT cut down to the code points of kSymbolRanges in SOURCE (the symbols merged into
# every font) and Basic Latin, which FreeType's auto-hinter measures a face by. The glyphs drawn
# stay exactly as the whole font draws them; the program carries 30 KB instead of 750.
cmake_policy(VERSION 3.25)
file(READ ${SOURCE} source)
if(NOT source MATCHES "kSymbolRanges\\[\\] = {([^}]*)}")
  message(FATAL_ERROR "subset_font: no kSymbolRanges in ${SOURCE}")
endif()
string(REGEX MATCHALL "0x[0-9A-Fa-f]+, *0x[0-9A-Fa-f]+" pairs "${CMAKE_MATCH_1}")
if(NOT pairs)
  message(FATAL_ERROR "subset_font: kSymbolRanges in ${SOURCE} holds no ranges")
endif()
set(unicodes "U+0020-007E")
foreach(pair IN LISTS pairs)
  string(REGEX MATCH "0x([0-9A-Fa-f]+), *0x([0-9A-Fa-f]+)" _ "${pair}")
  string(APPEND unicodes ",U+${CMAKE_MATCH_1}-${CMAKE_MATCH_2}")
endforeach()
execute_process(COMMAND ${SUBSET} ${FONT} --unicodes=${unicodes} --output-file=${OUT}.tmp
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "subset_font: ${SUBSET} failed: ${err}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
