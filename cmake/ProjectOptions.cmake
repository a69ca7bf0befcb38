# Compiler settings shared by every target of the project, applied through one interface
# target so that each library and executable links it instead of repeating flags.
add_library(daqemu_options INTERFACE)
target_compile_options(daqemu_options INTERFACE -Wall -Wextra -Wpedantic)
if(DAQEMU_WERROR)
    target_compile_options(daqemu_options INTERFACE -Werror)
endif()
# g++ 12 at -O3 takes the concatenation of a literal and a std::string for an overlapping copy
# (GCC bug 105651), which -Werror would turn into a failed Release build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(daqemu_options INTERFACE -Wno-restrict)
endif()

# The fuzz targets run every library under ASan + UBSan, with the coverage that guides libFuzzer.
if(DAQEMU_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "DAQEMU_FUZZ needs clang++, which brings libFuzzer")
    endif()
    if(DAQEMU_SANITIZE STREQUAL "thread")
        message(FATAL_ERROR "DAQEMU_FUZZ runs under ASan + UBSan and cannot be combined with TSan")
    endif()
    set(DAQEMU_SANITIZE address)
    target_compile_options(daqemu_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

if(DAQEMU_SANITIZE STREQUAL "address")
    set(_daqemu_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(DAQEMU_SANITIZE STREQUAL "thread")
    set(_daqemu_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT DAQEMU_SANITIZE STREQUAL "")
    message(FATAL_ERROR "DAQEMU_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(_daqemu_san)
    target_compile_options(daqemu_options INTERFACE ${_daqemu_san})
    target_link_options(daqemu_options INTERFACE ${_daqemu_san})
endif()
