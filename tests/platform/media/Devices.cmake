# Tests of the capture devices (included from this folder's CMakeLists.txt).
quor_add_test(v4l2_controls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/V4l2ControlsTest.cpp LIBS quor::media)
