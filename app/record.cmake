# The headless recorder, tarnwick-record: the options, the status line and the quit signals
# need no sound; the recorder itself sits on the audio session and the engine.
add_library(tarnwick_record_cli STATIC
  record_options.cpp record_options.h
  status_line.cpp status_line.h
)
set_target_properties(tarnwick_record_cli PROPERTIES AUTOMOC ON)
target_include_directories(tarnwick_record_cli PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tarnwick_record_cli PUBLIC tarnwick_settings Qt6::Core)

if(TARGET tarnwick_session)
  add_library(tarnwick_headless STATIC headless_recorder.cpp headless_recorder.h)
  set_target_properties(tarnwick_headless PROPERTIES AUTOMOC ON)
  target_include_directories(tarnwick_headless PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarnwick_headless PUBLIC tarnwick_record_cli tarnwick_session tarnwick_engine tarnwick_songs Qt6::Core)

  add_executable(tarnwick-record record_main.cpp)
  set_target_properties(tarnwick-record PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  target_link_libraries(tarnwick-record PRIVATE tarnwick_headless)
  install(TARGETS tarnwick-record RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
