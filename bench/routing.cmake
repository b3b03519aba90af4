# The pass-through: the cost of moving one block through the ring, and, on a sound server,
# its end-to-end latency and its dropped and repeated blocks over a minute of playback.
add_executable(tarnwick_routing_ring_bench ${CMAKE_CURRENT_LIST_DIR}/routing_ring_bench.cpp)
target_link_libraries(tarnwick_routing_ring_bench PRIVATE tarnwick_routing benchmark::benchmark)

if(TARGET tarnwick_platform)
  add_executable(tarnwick_routing_passthrough_bench ${CMAKE_CURRENT_LIST_DIR}/routing_passthrough_bench.cpp)
  target_link_libraries(tarnwick_routing_passthrough_bench PRIVATE tarnwick_routing tarnwick_platform Qt6::Core)
endif()
