# The window program: start-up and shutdown around the main window (tarnwick_app), and the
# `tarnwick` executable, which holds only main.cpp.
add_library(tarnwick_app STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/pellham_app.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pellham_app.h
  ${CMAKE_CURRENT_SOURCE_DIR}/window_raise_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/window_raise_server.h
)
set_target_properties(tarnwick_app PROPERTIES AUTOMOC ON)
target_include_directories(tarnwick_app PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnwick_app PUBLIC tarnwick_ui tarnwick_update tarnwick_session tarnwick_settings tarnwick_engine
  Qt6::Widgets Qt6::Network Qt6::Core)

add_executable(tarnwick ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(tarnwick PRIVATE tarnwick_app)
# build/tarnwick, where scripts/run.sh and the end-to-end test start it.
set_target_properties(tarnwick PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# Help opens the user guide next to the program in the build tree, or the installed copy.
set(TARNWICK_GUIDE_SOURCE ${PROJECT_SOURCE_DIR}/res/user-guide.html)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/user-guide.html
  COMMAND ${CMAKE_COMMAND} -E copy ${TARNWICK_GUIDE_SOURCE} ${PROJECT_BINARY_DIR}/user-guide.html
  DEPENDS ${TARNWICK_GUIDE_SOURCE}
  COMMENT "Copying the user guide next to the program")
add_custom_target(tarnwick_user_guide ALL DEPENDS ${PROJECT_BINARY_DIR}/user-guide.html)
add_dependencies(tarnwick tarnwick_user_guide)
set(TARNWICK_GUIDE_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnwick)
target_compile_definitions(tarnwick_app PRIVATE
  TARNWICK_INSTALLED_GUIDE="${CMAKE_INSTALL_PREFIX}/${TARNWICK_GUIDE_DIR}/user-guide.html")

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/res/tarnwick.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TARNWICK_GUIDE_SOURCE} DESTINATION ${TARNWICK_GUIDE_DIR})

# The icon for the desktop file, taken from the compiled-in skin so there is one source.
add_executable(tarnwick_icon_export ${CMAKE_CURRENT_SOURCE_DIR}/icon_export.cpp)
target_link_libraries(tarnwick_icon_export PRIVATE tarnwick_ui Qt6::Gui)
set(TARNWICK_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons/hicolor)
add_custom_command(OUTPUT ${TARNWICK_ICON_DIR}/.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARNWICK_ICON_DIR}
  COMMAND tarnwick_icon_export ${TARNWICK_ICON_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${TARNWICK_ICON_DIR}/.stamp
  DEPENDS tarnwick_icon_export
  COMMENT "Writing the program's icon for the desktop")
add_custom_target(tarnwick_icons ALL DEPENDS ${TARNWICK_ICON_DIR}/.stamp)
install(DIRECTORY ${TARNWICK_ICON_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
  PATTERN ".stamp" EXCLUDE)
