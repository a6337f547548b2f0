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

# The drawing boundary: only the targets that draw see ImGui, GLFW, GTK and OpenGL. Those are
# veltrane_ui_kit, the GTK loader veltrane_gtk_loader, the veltrane_*_ui libraries (each window
# folder's ui/, the tray's among them), the veltrane_app* libraries of the program entry, the
# `veltrane` executable and the tests. Every other veltrane_* library is a model (or the core): it
# may neither link a GUI library nor a drawing target, and its sources may not include their
# headers (the test gui_boundary checks the sources, so an include added later is caught without
# a new configure).
set(VELTRANE_DRAWING_TARGET_REGEX "^veltrane_(ui_kit|gtk_loader|.+_ui|app.*)$")
set(VELTRANE_GUI_LINK_REGEX "(^|::|/|lib)(glfw|imgui|gtk|gdk|GL|OpenGL|GLX|epoxy)")

function(_veltrane_collect_targets dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _veltrane_collect_targets(${_sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

function(veltrane_check_gui_boundary)
  _veltrane_collect_targets(${CMAKE_SOURCE_DIR} _all)
  set(_model_sources "")
  foreach(_t IN LISTS _all)
    get_target_property(_type ${_t} TYPE)
    if(NOT _t MATCHES "^veltrane_" OR _t MATCHES "${VELTRANE_DRAWING_TARGET_REGEX}"
       OR NOT _type MATCHES "LIBRARY$")
      continue()
    endif()
    get_target_property(_src_dir ${_t} SOURCE_DIR)
    if(NOT _src_dir MATCHES "^${CMAKE_SOURCE_DIR}/src(/|$)")
      continue()  # test helpers may drive windows
    endif()
    foreach(_prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(_libs ${_t} ${_prop})
      if(NOT _libs)
        continue()
      endif()
      foreach(_lib IN LISTS _libs)
        if(_lib MATCHES "${VELTRANE_DRAWING_TARGET_REGEX}" OR _lib MATCHES "${VELTRANE_GUI_LINK_REGEX}")
          message(FATAL_ERROR "${_t} is a model library and may not link ${_lib}: only the drawing targets "
                              "(veltrane_ui_kit, veltrane_*_ui, the tray's GTK part) use ImGui, GLFW and GTK")
        endif()
      endforeach()
    endforeach()
    get_target_property(_srcs ${_t} SOURCES)
    foreach(_s IN LISTS _srcs)
      if(NOT IS_ABSOLUTE ${_s})
        set(_s ${_src_dir}/${_s})
      endif()
      if(_s MATCHES "^${CMAKE_SOURCE_DIR}/src/")
        list(APPEND _model_sources ${_s})
        get_filename_component(_d ${_s} DIRECTORY)
        file(GLOB _headers ${_d}/*.h)
        list(APPEND _model_sources ${_headers})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _model_sources)
  list(SORT _model_sources)
  string(REPLACE ";" "\n" _text "${_model_sources}")
  file(WRITE ${CMAKE_BINARY_DIR}/gui_boundary_sources.txt "${_text}\n")
  if(VELTRANE_TESTS)
    add_test(NAME gui_boundary
      COMMAND ${CMAKE_COMMAND} -DLIST=${CMAKE_BINARY_DIR}/gui_boundary_sources.txt
              -P ${CMAKE_SOURCE_DIR}/cmake/gui_boundary.cmake)
  endif()
endfunction()

# veltrane_plugin(NAME FOR target SOURCES files... DEPS targets... [STATIC_RUNTIME])
# A module NAME.so loaded at run time (base/plugin.h) from the program's folder: it is built
# into bin/ beside the programs and installed beside them in the bundle. The code of our own
# libraries that it links stays private to it, so it never binds to the loading program's
# functions of the same name. `FOR` names the library whose users need the module built.
# STATIC_RUNTIME, for a module the tray loads whose libraries are all C: its C++ runtime is linked
# in (private like the rest), so that loading it never maps libstdc++.so into the tray.
function(veltrane_plugin name)
  cmake_parse_arguments(P "STATIC_RUNTIME" "FOR" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -Wl,--no-undefined)
  if(P_STATIC_RUNTIME AND NOT VELTRANE_SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++)
  endif()
  veltrane_link_as_needed(${name})
  if(P_FOR)
    add_dependencies(${P_FOR} ${name})
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION Veltrane.app/Contents/MacOS)
endfunction()

# Shared libraries on the link line that nothing in `target` calls are not loaded at its start.
function(veltrane_link_as_needed target)
  if(NOT VELTRANE_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--as-needed)
  endif()
endfunction()

# The kit boundary: veltrane_ui_kit is the product-free window kit. It links only the core
# libraries below (no settings file, no service, no window of the product), and its sources
# include only their headers (the test kit_boundary checks the sources).
set(VELTRANE_KIT_DEPS veltrane_base veltrane_fmt veltrane_fonts veltrane_image veltrane_platform)
set(VELTRANE_KIT_INCLUDE_FOLDERS base fonts image platform ui_kit)

function(veltrane_check_kit_boundary)
  if(NOT TARGET veltrane_ui_kit)
    return()
  endif()
  foreach(_prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(_libs veltrane_ui_kit ${_prop})
    foreach(_lib IN LISTS _libs)
      if(_lib MATCHES "^veltrane_" AND NOT _lib IN_LIST VELTRANE_KIT_DEPS)
        message(FATAL_ERROR "veltrane_ui_kit may not link ${_lib}: the kit knows no product code "
                            "(product pieces the windows share live in src/product_ui)")
      endif()
    endforeach()
  endforeach()
  if(VELTRANE_TESTS)
    string(REPLACE ";" "|" _allowed "${VELTRANE_KIT_INCLUDE_FOLDERS}")
    add_test(NAME kit_boundary
      COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_SOURCE_DIR}/src/ui_kit "-DALLOWED=${_allowed}"
              -P ${CMAKE_SOURCE_DIR}/cmake/kit_boundary.cmake)
  endif()
endfunction()
