# The companion library's dialog parts (folder picker, dialog texts) over the
# ui layer. A library of its own, so the rest of quor::utility needs no Qt.
add_library(quor_utility_dialogs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/FolderDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuorLang_Dialogs.cpp)
add_library(quor::utility_dialogs ALIAS quor_utility_dialogs)
target_include_directories(quor_utility_dialogs PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quor_utility_dialogs PUBLIC quor::utility quor::ui)
quor_warnings(quor_utility_dialogs)
