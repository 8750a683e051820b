# The companion library's moniker helper (over quor::media).
target_sources(quor_utility PRIVATE ${CMAKE_CURRENT_LIST_DIR}/QuorDS_Monikers.cpp)
target_link_libraries(quor_utility PUBLIC quor::media)
