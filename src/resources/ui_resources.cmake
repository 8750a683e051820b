# Window resources: menu 128, accelerator table 128, strings, icon 128.
# The icon's PNG is embedded as a byte array generated at configure time.
set(_icon_png ${CMAKE_CURRENT_SOURCE_DIR}/icons/QuorCamera.png)
set(_icon_cpp ${CMAKE_CURRENT_BINARY_DIR}/QuorCameraIcon.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_icon_png})
file(READ ${_icon_png} _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE ${_icon_cpp}.in
  "// Generated from icons/QuorCamera.png; do not edit.\n"
  "#include \"resources/icons/QuorCameraIcon.h\"\n"
  "namespace {\nconst BYTE kPng[] = {${_bytes}};\n}\n"
  "std::span<const BYTE> quor::resources::QuorCameraIconPng() { return kPng; }\n")
configure_file(${_icon_cpp}.in ${_icon_cpp} COPYONLY)

add_library(quor_resources_ui STATIC Menu.cpp Strings.cpp ${_icon_cpp})
add_library(quor::resources_ui ALIAS quor_resources_ui)
target_include_directories(quor_resources_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quor_resources_ui PUBLIC quor::ui)
quor_warnings(quor_resources_ui)

# The desktop entry's icon.
install(FILES icons/QuorCamera.svg DESTINATION share/icons/hicolor/scalable/apps RENAME quorcamera.svg)
install(FILES icons/QuorCamera.png DESTINATION share/icons/hicolor/256x256/apps RENAME quorcamera.png)
