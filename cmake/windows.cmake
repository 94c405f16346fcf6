# The libraries of the Windows build (included by CMakeLists.txt when WIN32).
# SQLite, PCRE2 and utf8proc are the static builds scripts/windows-deps.sh
# made in TOLLGARD_WINDOWS_DEPS; toml++, fmt and Boost are used header-only;
# bcrypt is Openwall's crypt_blowfish compiled here; random bytes, SHA-256
# and HMAC come from CNG (bcrypt.dll), the dashboard's GET from WinHTTP.
# Sets the TOLLGARD_LIB_* lists the layers link.
enable_language(C)
enable_language(RC)
# windows.h must not define min and max over std::min and std::max.
add_compile_definitions(NOMINMAX)
# libstdc++ 12 waits on atomics without a futex here, and that wait can miss
# its wake-up (checked, then waited for, without the lock held in between):
# a std::stop_callback ended while its stop runs hung the store's writer
# thread under wine. Its semaphores (stop_token's among them) then take the
# POSIX ones of winpthreads instead. Every file of the build must agree.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

set(deps ${TOLLGARD_WINDOWS_DEPS})
foreach(needed lib/libsqlite3.a lib/libpcre2-8.a lib/libutf8proc.a crypt_blowfish/crypt_blowfish.c
        include/boost/version.hpp include/fmt/format.h include/toml++/toml.h)
  if(NOT EXISTS ${deps}/${needed})
    message(FATAL_ERROR "${deps}/${needed} is missing: run `make windows-deps` (scripts/windows-deps.sh) first")
  endif()
endforeach()

# One static library of the prefix as an imported target.
function(tollgard_windows_static target file)
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${deps}/lib/${file}
    INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
    INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
endfunction()
tollgard_windows_static(tollgard_dep_sqlite3 libsqlite3.a)
tollgard_windows_static(tollgard_dep_pcre2 libpcre2-8.a PCRE2_STATIC)
tollgard_windows_static(tollgard_dep_utf8proc libutf8proc.a UTF8PROC_STATIC)

# Header-only: toml++ compiles into each file that includes it, fmt likewise.
add_library(tollgard_dep_headers INTERFACE)
target_include_directories(tollgard_dep_headers SYSTEM INTERFACE ${deps}/include)
target_compile_definitions(tollgard_dep_headers INTERFACE TOML_HEADER_ONLY=1 FMT_HEADER_ONLY=1)

# crypt_blowfish.c is public domain C; its own warnings are not ours.
add_library(tollgard_dep_crypt_blowfish STATIC ${deps}/crypt_blowfish/crypt_blowfish.c)
target_include_directories(tollgard_dep_crypt_blowfish SYSTEM PUBLIC ${deps}/crypt_blowfish)
target_compile_options(tollgard_dep_crypt_blowfish PRIVATE -w)

set(TOLLGARD_LIB_SQLITE tollgard_dep_sqlite3)
set(TOLLGARD_LIB_UTIL tollgard_dep_pcre2 tollgard_dep_utf8proc tollgard_dep_crypt_blowfish tollgard_dep_headers
  bcrypt ws2_32 winhttp)
set(TOLLGARD_LIB_TOML tollgard_dep_headers)
set(TOLLGARD_LIB_HTTP_CLIENT winhttp)
set(TOLLGARD_LIB_SOCKETS ws2_32 mswsock)
# No socket activation on Windows: nothing like libsystemd is needed.
set(TOLLGARD_LIB_PLATFORM "")

# The manifest every executable carries (tollgard_windows_executable).
set(TOLLGARD_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/windows/tollgard.manifest)
configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/manifest.rc.in ${CMAKE_BINARY_DIR}/generated/manifest.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/manifest.rc PROPERTIES OBJECT_DEPENDS ${TOLLGARD_MANIFEST})
