# The fake platform layer as a library of its own: the launcher's tests and its fuzz target both
# run the launcher's logic against it, and a fuzz tree builds it without the tests.
if(NOT TARGET pitwarden_launcher_fake)
  add_library(pitwarden_launcher_fake STATIC ${CMAKE_CURRENT_LIST_DIR}/FakePlatformLayer.cpp)
  target_include_directories(pitwarden_launcher_fake PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(pitwarden_launcher_fake PUBLIC pitwarden_launcher_core)
  pitwarden_warnings(pitwarden_launcher_fake)
endif()
