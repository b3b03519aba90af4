# The window's per-block work: spectrum analysis of a captured block, the meter's falloff
# tick and its repaint.
add_executable(tarnwick_controls_bench ${CMAKE_CURRENT_LIST_DIR}/controls_bench.cpp)
target_link_libraries(tarnwick_controls_bench PRIVATE tarnwick_ui benchmark::benchmark)
