# Window resources: menu 128, accelerator table 128, strings, icon 128 (the
# PNG rendered from icons/QuorCamera.svg by scripts/make-icon.sh, embedded).
include(QuorEmbed)
add_library(quor_resources_ui STATIC EffectDialog.cpp Menu.cpp Strings.cpp)
add_library(quor::resources_ui ALIAS quor_resources_ui)
target_include_directories(quor_resources_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quor_resources_ui PUBLIC quor::ui)
quor_embed_file(quor_resources_ui kQuorCameraIconPng ${CMAKE_CURRENT_SOURCE_DIR}/icons/QuorCamera.png)
quor_warnings(quor_resources_ui)
# Dialogs 310 and 311 of the settings sheet.
target_sources(quor_resources_ui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/SettingsDialogs.cpp)
target_link_libraries(quor_logic PUBLIC quor::resources_ui)
