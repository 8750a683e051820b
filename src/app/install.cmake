# `cmake --install <build> --prefix <dir>` lays out a self-contained program
# directory: the program, Language/, Effects/, the icon and a desktop entry.
# Config.xml is not installed: the program creates it at first start.
# With QUOR_PACKAGE the program directory is lib/quorcamera under the prefix,
# and the desktop files go where the system looks (packaging/CMakeLists.txt).
install(TARGETS QuorCamera RUNTIME DESTINATION ${QUOR_PROGRAM_INSTALL_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/Language DESTINATION ${QUOR_PROGRAM_INSTALL_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/Effects DESTINATION ${QUOR_PROGRAM_INSTALL_DIR})
if(QUOR_PACKAGE)
  return()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/src/resources/icons/QuorCamera.png
              ${PROJECT_SOURCE_DIR}/src/resources/icons/QuorCamera.svg DESTINATION .)
# The desktop entry names the installed program and icon by absolute path.
install(CODE [[
  set(_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(WRITE "${_dir}/QuorCamera.desktop"
"[Desktop Entry]
Type=Application
Name=QuorCamera
GenericName=Webcam
Comment=Live camera picture, photos and video recording
Exec=\"${CMAKE_INSTALL_PREFIX}/QuorCamera\"
Icon=${CMAKE_INSTALL_PREFIX}/QuorCamera.png
Terminal=false
Categories=AudioVideo;Video;Recorder;
")
  message(STATUS "Installing: ${_dir}/QuorCamera.desktop")
]])
