# The recording engine's throughput against the lame command-line tool on the same PCM.
add_executable(tarnwick_engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_encode_bench.cpp)
target_link_libraries(tarnwick_engine_bench PRIVATE tarnwick_engine Qt6::Core)
