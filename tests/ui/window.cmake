# The main window and the program's start-up: arithmetic, widget tests on the offscreen
# platform against the real recording engine, and the end-to-end run of the real program.
find_package(Qt6 REQUIRED COMPONENTS Test)

tarnwick_add_test(tarnwick_window_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/window_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_widget_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_test_support.h
  LIBS tarnwick_app tarnwick_ui tarnwick_engine tarnwick_test_support Qt6::Test
  LABELS "ui")
set_target_properties(tarnwick_window_tests PROPERTIES AUTOMOC ON)
target_compile_definitions(tarnwick_window_tests PRIVATE
  TARNWICK_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/screenshots")

# The real program under Xvfb with the private sound server: two songs played with paplay
# become two MP3 tracks, and the default playback device is back when the program has ended.
add_test(NAME window_end_to_end
  COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/window_e2e.sh $<TARGET_FILE:tarnwick> ${PROJECT_BINARY_DIR}/screenshots)
set_tests_properties(window_end_to_end PROPERTIES
  LABELS "sound-server;e2e" SKIP_RETURN_CODE 77 TIMEOUT 180 RUN_SERIAL TRUE)
