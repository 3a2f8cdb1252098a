# Cross-compiles for 32-bit Windows with clang and lld on the mingw-w64 headers and libraries,
# and builds the resources with LLVM's windres: the second compiler the sources are held to.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET   i686-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)
# Debian's llvm-14 has windres under its versioned name only. Untold, it preprocesses for the
# host and writes 64-bit objects.
find_program(CMAKE_RC_COMPILER NAMES llvm-windres llvm-windres-14 REQUIRED)
set(CMAKE_RC_FLAGS_INIT "--target=pe-i386 --preprocessor-arg=--sysroot=/usr/i686-w64-mingw32")

# The sysroot keeps the host's /usr/include out of the search path.
set(CMAKE_SYSROOT /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# clang 14 skips the posix gcc's folder (libgcc, libstdc++ and their headers): it cannot read
# "12-posix" as a version. That gcc names the folder. Only for code without exceptions, as the
# tool is: thrown exceptions would also need winpthreads (-lpthread) and gcc's own crtbegin.o.
execute_process(COMMAND i686-w64-mingw32-gcc-posix -print-libgcc-file-name
                OUTPUT_VARIABLE FLASH_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(FLASH_GCC_DIR "${FLASH_LIBGCC}" DIRECTORY)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${FLASH_GCC_DIR}/include/c++ ${FLASH_GCC_DIR}/include/c++/i686-w64-mingw32
                                           ${FLASH_GCC_DIR}/include/c++/backward)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${FLASH_GCC_DIR}")
