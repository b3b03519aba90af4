# The capture library: the cost of keeping audio between polls (no server needed), and, on a
# sound server, the CPU time of read mode per second of audio and the memory its buffer holds
# at its bound (bench/platform_capture_cost.sh runs it under PulseAudio and PipeWire).
add_executable(tarnwick_platform_backlog_bench ${CMAKE_CURRENT_LIST_DIR}/platform_backlog_bench.cpp)
target_link_libraries(tarnwick_platform_backlog_bench PRIVATE tarnwick_platform benchmark::benchmark)

add_executable(tarnwick_platform_capture_cost ${CMAKE_CURRENT_LIST_DIR}/platform_capture_cost.cpp)
target_link_libraries(tarnwick_platform_capture_cost PRIVATE tarnwick_platform)
