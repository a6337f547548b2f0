# veltrane_module(NAME [DEPS targets...])
# A static library made of every .cpp in the calling folder, named veltrane_NAME.
function(veltrane_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(veltrane_${name} STATIC ${_srcs})
  target_include_directories(veltrane_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(veltrane_${name} PUBLIC ${M_DEPS})
endfunction()

# veltrane_test(NAME SOURCES files... DEPS targets... [X11])
# One GoogleTest executable; each test case becomes its own CTest test.
# X11 tests run each executable under scripts/with-xvfb (its own X server) and carry the label x11.
function(veltrane_test name)
  cmake_parse_arguments(T "X11" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    VELTRANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELTRANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(_props ENVIRONMENT "VELTRANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_X11)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/with-xvfb)
    gtest_discover_tests(${name} PROPERTIES LABELS x11 ${_props} DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} PROPERTIES ${_props} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# veltrane_embed(TARGET VAR FILE) adds a generated .cpp that defines
# `extern const unsigned char VAR[]; extern const std::size_t VAR_size;` with the file's bytes.
function(veltrane_embed target var file)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/embed_${var}.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${_out} -DVAR=${var} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${_out})
endfunction()

# Adds every folder directly under `parent` that has a CMakeLists.txt.
function(veltrane_add_subfolders parent)
  file(GLOB _dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${parent}/*)
  foreach(dir IN LISTS _dirs)
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
