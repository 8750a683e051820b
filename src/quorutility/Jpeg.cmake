# The companion library's JPEG writer (BmpToJpeg) over TurboJPEG.
target_sources(quor_utility PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BmpToJpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExifBlock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JpegWriter.cpp)
target_link_libraries(quor_utility PRIVATE PkgConfig::TURBOJPEG)
