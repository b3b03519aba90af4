# The main window and the program's start-up: arithmetic, widget tests on the offscreen
# platform against the real recording engine, and the end-to-end run of the real program.
find_package(Qt6 REQUIRED COMPONENTS Test)

tarnwick_add_test(tarnwick_window_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/window_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_widget_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/track_notifier_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_test_support.h
  LIBS tarnwick_app tarnwick_ui tarnwick_engine Qt6::Test Qt6::DBus PkgConfig::MPG123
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

# The windows' looks: texts that fit at two font sizes, and screenshots; once at 1x and once
# at 2x (QT_SCALE_FACTOR must be set before the application starts).
tarnwick_add_test(tarnwick_window_look_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/window_look_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_test_support.h
  LIBS tarnwick_ui tarnwick_engine Qt6::Test PkgConfig::MPG123
  LABELS "ui")
set_target_properties(tarnwick_window_look_test PROPERTIES AUTOMOC ON)
target_compile_definitions(tarnwick_window_look_test PRIVATE
  TARNWICK_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/screenshots")
gtest_discover_tests(tarnwick_window_look_test DISCOVERY_MODE PRE_TEST TEST_SUFFIX ".at2x"
  PROPERTIES LABELS "ui" ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2")
