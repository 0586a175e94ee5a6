# Assembles Third-party-notices.txt from the licences of the libraries the application carries:
# DuckDB (its npm package), the Debian packages' copyright files, and the page's run-time npm
# packages (the non-development entries of ui/package-lock.json).
# Inputs: SOURCE_DIR (the repository root), OUTPUT (the file to write).

set(text "Third-party notices\n\nKorvelle includes the following third-party software. Each \
component's licence follows.\n")

function(add_notice title file)
  if(EXISTS "${file}")
    file(READ "${file}" body)
    string(APPEND text "\n\n==============================================================================\n"
                       "${title}\n"
                       "==============================================================================\n\n"
                       "${body}")
    set(text "${text}" PARENT_SCOPE)
  else()
    message(WARNING "notices: ${file} not found; ${title} is left out")
  endif()
endfunction()

add_notice("DuckDB" "${SOURCE_DIR}/deps/node_modules/@duckdb/node-bindings-linux-x64/LICENSE")
add_notice("JSON for Modern C++ (nlohmann-json)" "/usr/share/doc/nlohmann-json3-dev/copyright")
add_notice("{fmt}" "/usr/share/doc/libfmt-dev/copyright")
add_notice("Brotli" "/usr/share/doc/libbrotli1/copyright")
add_notice("GTK 3" "/usr/share/doc/libgtk-3-0/copyright")
add_notice("WebKitGTK" "/usr/share/doc/libwebkit2gtk-4.1-0/copyright")

set(lock "${SOURCE_DIR}/ui/package-lock.json")
if(EXISTS "${lock}" AND EXISTS "${SOURCE_DIR}/ui/node_modules")
  file(READ "${lock}" lock_text)
  string(JSON count LENGTH "${lock_text}" packages)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON key MEMBER "${lock_text}" packages ${i})
      if(key STREQUAL "" OR NOT key MATCHES "^node_modules/")
        continue()
      endif()
      string(JSON dev ERROR_VARIABLE no_dev GET "${lock_text}" packages "${key}" dev)
      if(dev)
        continue()
      endif()
      string(JSON version ERROR_VARIABLE no_version GET "${lock_text}" packages "${key}" version)
      string(REGEX REPLACE "^.*node_modules/" "" name "${key}")
      file(GLOB licence LIST_DIRECTORIES false "${SOURCE_DIR}/ui/${key}/LICEN[CS]E*")
      if(licence)
        list(GET licence 0 licence)
        add_notice("${name} ${version} (npm)" "${licence}")
      endif()
    endforeach()
  endif()
endif()

file(WRITE "${OUTPUT}.part" "${text}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
