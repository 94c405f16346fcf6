# The tests of the Windows build (included by CMakeLists.txt when WIN32 and
# BUILD_TESTING): one GoogleTest binary per folder of tests/, as on Linux,
# without what needs POSIX. CTest runs them through wine
# (CMAKE_CROSSCOMPILING_EMULATOR of cmake/mingw-w64.cmake).
find_package(GTest REQUIRED)

# Folders left out whole.
set(TOLLGARD_WINDOWS_SKIPPED_TEST_DIRS
  agent          # the agent is not built for Windows
  bcrypt_compat  # a project of its own (make windows-test builds it)
  app            # holds a port with POSIX sockets
  cli            # runs the executable through fork/exec and POSIX signals (support/process.h)
)
# Files left out: each checks POSIX file modes, the umask, fork/exec,
# signals, RLIMIT_FSIZE (support/full_disk.h) or POSIX sockets.
set(TOLLGARD_WINDOWS_SKIPPED_TESTS
  api/admin_settings_test.cpp
  api/written_behind_test.cpp
  config/config_test.cpp
  fixtures/frpc_standin_test.cpp
  fixtures/frps_standin_test.cpp
  http/http_limits_test.cpp
  platform/child_process_test.cpp
  platform/process_test.cpp
  platform/service_notify_test.cpp
  service/frps_apply_test.cpp
  store/file_modes_test.cpp
  util/fs_test.cpp
)

# The frps stand-in (verify -c, dashboard API) and the helpers tests share.
add_library(tollgard_test_fixtures STATIC tests/fixtures/dashboard_standin.cpp tests/fixtures/frps_model.cpp
  tests/fixtures/bandwidth_quantity.cpp tests/fixtures/plugin_requests.cpp tests/fixtures/plugin_answer.cpp
  tests/fixtures/plugin_calls.cpp)
target_include_directories(tollgard_test_fixtures PUBLIC ${CMAKE_SOURCE_DIR}/tests)
# util for Boost.JSON, with which the plugin calls read the plugin's answers.
target_link_libraries(tollgard_test_fixtures PUBLIC Threads::Threads ws2_32 tollgard_util)
add_executable(frps-standin tests/fixtures/frps_standin.cpp tests/fixtures/frps_config_check.cpp)
target_link_libraries(frps-standin PRIVATE tollgard_test_fixtures ${TOLLGARD_LIB_TOML})
tollgard_windows_executable(frps-standin)

file(GLOB TEST_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${TEST_DIRS})
  get_filename_component(layer ${dir} NAME)
  if(layer IN_LIST TOLLGARD_WINDOWS_SKIPPED_TEST_DIRS)
    continue()
  endif()
  file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(skipped ${TOLLGARD_WINDOWS_SKIPPED_TESTS})
    list(REMOVE_ITEM TEST_SOURCES ${CMAKE_SOURCE_DIR}/tests/${skipped})
  endforeach()
  if(TEST_SOURCES)
    tollgard_test_binary(${layer} SOURCES ${TEST_SOURCES})
    tollgard_windows_executable(test_${layer})
  endif()
endforeach()

# The platform tests raise console control events for the children they
# start; under wine these reach every process on the console, so nothing else
# runs beside them.
if(TEST platform)
  set_tests_properties(platform PROPERTIES RUN_SERIAL TRUE)
endif()
