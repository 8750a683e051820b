# Capture devices (included from this folder's CMakeLists.txt): V4L2 controls,
# the device monitor and notifications, virtual devices, device enumeration,
# capture filters and the driver's property frame.
target_sources(quor_media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/V4l2Device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/V4l2Controls.cpp)
