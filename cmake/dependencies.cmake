# Every library the core links, gathered into one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.81 REQUIRED)

pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(morvo_deps INTERFACE)
target_link_libraries(morvo_deps INTERFACE
  nlohmann_json::nlohmann_json Boost::headers Threads::Threads PkgConfig::LIBSECRET)
target_compile_definitions(morvo_deps INTERFACE BOOST_ASIO_NO_DEPRECATED)
