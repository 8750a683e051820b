# The companion library's graph helpers and grabber callback (over quor::media).
target_sources(quor_utility PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QuorDS_Graph.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SampleGrabberCB.cpp)
target_link_libraries(quor_utility PUBLIC quor::media)
