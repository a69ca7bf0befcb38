# Compiler settings shared by every target of the project, applied through one interface
# target so that each library and executable links it instead of repeating flags.
add_library(daqemu_options INTERFACE)
target_compile_options(daqemu_options INTERFACE -Wall -Wextra -Wpedantic)
if(DAQEMU_WERROR)
    target_compile_options(daqemu_options INTERFACE -Werror)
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
