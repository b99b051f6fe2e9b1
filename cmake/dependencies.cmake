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

# Database layer: drivers of every backend, the CSV reader and ICU (Unicode
# letters and numbers in CSV table names, white space in Redis indexes).
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(LIBMARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBMONGOC REQUIRED IMPORTED_TARGET libmongoc-1.0)
pkg_check_modules(LIBBSON REQUIRED IMPORTED_TARGET libbson-1.0)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
find_library(CSV_LIBRARY csv REQUIRED)
find_path(CSV_INCLUDE_DIR csv.h REQUIRED)
target_include_directories(morvo_deps INTERFACE ${CSV_INCLUDE_DIR})
target_link_libraries(morvo_deps INTERFACE
  PkgConfig::LIBPQ PkgConfig::LIBMARIADB PkgConfig::SQLITE3 PkgConfig::LIBMONGOC
  PkgConfig::LIBBSON PkgConfig::HIREDIS PkgConfig::ICU_UC ${CSV_LIBRARY})

# The desktop shell: window, web view, embedded-asset decoding.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
add_library(morvo_shell_deps INTERFACE)
target_link_libraries(morvo_shell_deps INTERFACE
  PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::BROTLIDEC)
# Only the tests compress (the build compresses with Node's Brotli).
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
