# GoogleTest built with this project from its sources (Debian's googletest package), for
# builds whose target the machine's own GoogleTest libraries do not fit: other processors
# and other word sizes. Defines GTest::gtest and GTest::gtest_main like the installed one.
if(NOT EXISTS ${PELK_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in '${PELK_GTEST_SOURCE_DIR}'. On Debian: "
                      "apt-get install googletest (or run scripts/setup.sh)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest brings its own warning flags; -Werror and sanitizers are for this project.
get_directory_property(pelk_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${PELK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${pelk_compile_options}")
foreach(library gtest gtest_main)  # GoogleTest 1.12 names them itself, older ones do not
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()
