# Third-party libraries. DuckDB comes from the npm packages pinned in deps/ (scripts/bootstrap
# installs them); everything else from Debian packages listed in deps/debian-packages.txt.
find_package(tl-expected REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

set(KORVELLE_DEPS_DIR "${CMAKE_SOURCE_DIR}/deps/node_modules")
find_path(DUCKDB_INCLUDE_DIR duckdb.h PATHS "${KORVELLE_DEPS_DIR}/duckdb/src/duckdb/src/include" NO_DEFAULT_PATH)
find_library(DUCKDB_LIBRARY duckdb PATHS "${KORVELLE_DEPS_DIR}/@duckdb/node-bindings-linux-x64" NO_DEFAULT_PATH)
if(NOT DUCKDB_INCLUDE_DIR OR NOT DUCKDB_LIBRARY)
  message(FATAL_ERROR "DuckDB not found under ${KORVELLE_DEPS_DIR}: run scripts/bootstrap first")
endif()

# The library comes from the 2.0.0 bindings package, which carries no header. duckdb.h comes from
# the `duckdb` package, which carries DuckDB's source with it and whose latest release is 1.4.4:
# DuckDB keeps the functions of its C API from release to release, so the 1.4.4 header declares a
# part of what the 2.0.0 library exports (all of it is exported there), and the library's version
# is checked at run time by the tests (see below).
# Only duckdb.h is used: copy it into a folder of its own so the rest of DuckDB's source headers
# stay out of the include path.
set(DUCKDB_HEADER_DIR "${CMAKE_BINARY_DIR}/duckdb-include")
configure_file("${DUCKDB_INCLUDE_DIR}/duckdb.h" "${DUCKDB_HEADER_DIR}/duckdb.h" COPYONLY)
add_library(duckdb SHARED IMPORTED GLOBAL)
set_target_properties(duckdb PROPERTIES IMPORTED_LOCATION "${DUCKDB_LIBRARY}"
                                        IMPORTED_SONAME libduckdb.so)
target_include_directories(duckdb SYSTEM INTERFACE "${DUCKDB_HEADER_DIR}")
get_filename_component(DUCKDB_LIBRARY_DIR "${DUCKDB_LIBRARY}" DIRECTORY)
set(CMAKE_BUILD_RPATH "${DUCKDB_LIBRARY_DIR}")

# The DuckDB release the lock pins (its package version without the "-r.N" packaging suffix);
# the tests check that the library actually loaded is this one.
set(KORVELLE_DEPS_LOCK "${CMAKE_SOURCE_DIR}/deps/package-lock.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KORVELLE_DEPS_LOCK}")
file(READ "${KORVELLE_DEPS_LOCK}" _korvelle_lock)
string(JSON DUCKDB_LOCKED_PACKAGE GET "${_korvelle_lock}" packages
       "node_modules/@duckdb/node-bindings-linux-x64" version)
string(REGEX REPLACE "-r\\.[0-9]+$" "" DUCKDB_LOCKED_VERSION "${DUCKDB_LOCKED_PACKAGE}")
unset(_korvelle_lock)
