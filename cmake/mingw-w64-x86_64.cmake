# Cross-builds Tovelin for 64-bit Windows with Debian's mingw-w64, threads flavour posix
# (std::thread needs it): the core, tovelin-upload and their tests always, the window
# program too when the static Windows Qt of tools/build-qt-windows is at hand.
# Programs are linked statically, so a bare Windows runs them with no DLL beside them; the
# tests run under Wine through tools/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tovelin_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tovelin_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tovelin_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_tovelin_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_tovelin_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The window program's static Windows Qt, named by TOVELIN_QT_WINDOWS (tools/build-windows
# sets it to what tools/build-qt-windows built) and taken only once its build is complete;
# moc and rcc are the host's, of the same version.
set(_tovelin_qt "$ENV{TOVELIN_QT_WINDOWS}")
if(_tovelin_qt AND EXISTS ${_tovelin_qt}/.tovelin-qt-complete)
  list(APPEND CMAKE_FIND_ROOT_PATH ${_tovelin_qt})
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

# The C and C++ run-times and winpthread go into the .exe itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test discovery and CTest start Windows programs through Wine, in a prefix of the build's
# own that a clean build throws away.
get_filename_component(_tovelin_wine_run ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_tovelin_wine_run} ${CMAKE_BINARY_DIR}/wine-prefix)
