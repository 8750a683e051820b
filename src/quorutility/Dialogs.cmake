# The companion library's folder picker, over the ui layer's folder chooser.
target_sources(quor_utility PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FolderDialog.cpp)
