# The options and schedule dialogs, the schedule tick and its date type, on a real
# QApplication (offscreen).
find_package(Qt6 REQUIRED COMPONENTS Test)
tarnwick_add_test(ui_dialog_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dialog_test_environment.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ole_date_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/schedule_tick_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/schedule_dialog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/option_dialog_test.cpp
  LIBS tarnwick_ui Qt6::Test
  LABELS ui)
