# The window's controls: peak meter, spectrum analysis, skinned button, dragging, skin.
find_package(Qt6 REQUIRED COMPONENTS Test)
tarnwick_add_test(ui_controls_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/controls_test_app.h
    ${CMAKE_CURRENT_SOURCE_DIR}/controls_meter_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/controls_spectrum_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/controls_button_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/controls_drag_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/controls_skin_test.cpp
  LIBS tarnwick_ui Qt6::Test
  LABELS ui)
