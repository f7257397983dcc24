# The web edition's build: the same core compiled with Emscripten (emcmake cmake), for
# the page's module (web/, when present) and lumora-fx under node. The C libraries come
# from Debian's source packages, built for WebAssembly by scripts/web_deps.sh into this
# build folder at configure.
#   emcmake cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release   (or: make web)
set(LUMORA_APP OFF CACHE BOOL "" FORCE)
set(LUMORA_TESTS OFF CACHE BOOL "" FORCE)
set(LUMORA_BENCH OFF CACHE BOOL "" FORCE)
set(LUMORA_HARDEN OFF CACHE BOOL "" FORCE)
set(LUMORA_SANITIZE OFF CACHE BOOL "" FORCE)

# LUMORA_WEB_THREADS: the page's threaded module alone, built by the site's build in a
# folder of its own (web/CMakeLists.txt) with the libraries that build made.
option(LUMORA_WEB_THREADS "Build only the page's module, with threads" OFF)
set(LUMORA_WEB_DEPS "${CMAKE_BINARY_DIR}/deps/prefix" CACHE PATH "The WebAssembly libraries")
if(NOT LUMORA_WEB_THREADS)
  # The script keeps what is built and up to date (a no-op then), and rebuilds a library
  # whose recipe changed; a change to the script or to libjpeg-turbo's WebAssembly
  # routines runs it again at the next build.
  message(STATUS "Checking libjpeg-turbo, zlib and libpng for WebAssembly (Debian sources)")
  execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/web_deps.sh" "${CMAKE_BINARY_DIR}"
                  RESULT_VARIABLE deps_result)
  if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/web_deps.sh failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/scripts/web_deps.sh" "${PROJECT_SOURCE_DIR}/web/jpeg_simd/jsimd_wasm.c")
endif()

set(jpeg_file libjpeg)
if(LUMORA_WEB_THREADS)
  set(jpeg_file libjpeg-mt)
endif()
foreach(lib JPEG:${jpeg_file} ZLIB:libz PNG:libpng16)
  string(REPLACE ":" ";" pair ${lib})
  list(GET pair 0 name)
  list(GET pair 1 file)
  add_library(${name}::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name}::${name} PROPERTIES
    IMPORTED_LOCATION "${LUMORA_WEB_DEPS}/lib/${file}.a"
    INTERFACE_INCLUDE_DIRECTORIES "${LUMORA_WEB_DEPS}/include")
endforeach()
set_target_properties(PNG::PNG PROPERTIES INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)

# WebAssembly SIMD everywhere (the browsers the site supports all have it) and native
# exceptions, which cost nothing on the paths that do not throw.
add_compile_options(-msimd128 -mbulk-memory -fwasm-exceptions)
add_link_options(-mbulk-memory -fwasm-exceptions -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB)
if(LUMORA_WEB_THREADS)
  add_compile_options(-pthread)
  add_link_options(-pthread)
endif()
# emcc's JS optimizer, run at link time, needs Debian's acorn module, which the node on
# the path may not see by itself.
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs")
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  string(REPLACE "-O2" "-O3" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
endif()

# lumora-fx for node: the host's files (NODERAWFS), the module compiled before main runs
# (node's fetch cannot load a file:// module), and an exit that ends node.
set(LUMORA_NODE_TOOL_LINK_OPTIONS -sENVIRONMENT=node -sNODERAWFS=1 -sEXIT_RUNTIME=1
    -sWASM_ASYNC_COMPILATION=0)
