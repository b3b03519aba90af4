# The main window and the program's start-up: arithmetic, widget tests on the offscreen
# platform against the real recording engine, and the end-to-end run of the real program.
find_package(Qt6 REQUIRED COMPONENTS Test)

tarnwick_add_test(ui_window_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/window_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_widget_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_test_support.h
  LIBS tarnwick_app tarnwick_ui tarnwick_engine tarnwick_test_support Qt6::Test
  LABELS ui)
set_target_properties(ui_window_test PROPERTIES AUTOMOC ON)
target_compile_definitions(ui_window_test PRIVATE
  TARNWICK_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/screenshots")

# The real program under Xvfb with the private sound server: two songs played with paplay
# become two MP3 tracks, and the default playback device is back when the program has ended.
tarnwick_add_test(ui_e2e_test
  SCRIPT ${PROJECT_SOURCE_DIR}/tests/e2e/window_e2e.sh $<TARGET_FILE:tarnwick> ${PROJECT_BINARY_DIR}/screenshots
  LABELS sound-server e2e
  SKIP_RETURN_CODE 77
  TIMEOUT 180
  RUN_SERIAL)
