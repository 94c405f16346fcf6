# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads
# flavour, needed for std::thread and Asio's coroutines):
#   cmake --preset windows        (or: cmake --toolchain cmake/mingw-w64.cmake ...)
# Libraries come from the prefix scripts/windows-deps.sh fills
# (build-windows-deps/prefix, or TOLLGARD_WINDOWS_DEPS); nothing is taken from
# the build machine's /usr/include or /usr/lib.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLLGARD_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLLGARD_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLLGARD_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLLGARD_MINGW}-windres)
set(CMAKE_AR ${TOLLGARD_MINGW}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${TOLLGARD_MINGW}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

if(NOT TOLLGARD_WINDOWS_DEPS)
  if(DEFINED ENV{TOLLGARD_WINDOWS_DEPS})
    set(TOLLGARD_WINDOWS_DEPS $ENV{TOLLGARD_WINDOWS_DEPS})
  else()
    get_filename_component(TOLLGARD_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-windows-deps/prefix ABSOLUTE)
  endif()
endif()
set(TOLLGARD_WINDOWS_DEPS ${TOLLGARD_WINDOWS_DEPS} CACHE PATH "prefix filled by scripts/windows-deps.sh")
# try_compile projects see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLLGARD_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLLGARD_MINGW} ${TOLLGARD_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers from the prefix only.
set(ENV{PKG_CONFIG_LIBDIR} ${TOLLGARD_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows 10 API level; one static executable, no MinGW DLLs to carry.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test binaries run under wine.
find_program(TOLLGARD_WINE wine)
if(TOLLGARD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLLGARD_WINE})
endif()
