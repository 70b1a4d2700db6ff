# Warnings are set per target so that third-party code (Qt, GoogleTest) keeps its own.
function(tarnovex_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion
                                                 -Wsign-conversion -Wshadow -Wnon-virtual-dtor
                                                 -Woverloaded-virtual)
        if(TARNOVEX_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    elseif(MSVC)
        target_compile_options(${target} PRIVATE /W4)
        if(TARNOVEX_WERROR)
            target_compile_options(${target} PRIVATE /WX)
        endif()
    endif()
endfunction()

# Lets `target` and whatever links it include the headers of a folder of the project (by
# default the one it is built from) as "<folder>/Header.h", and no other folder's: its
# include path holds one link, named after that folder, so an include of a folder the target
# does not depend on fails to build.
function(tarnovex_expose_headers target folder)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()

# True when the compiler can build libFuzzer targets.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(TARNOVEX_CAN_FUZZ ON)
else()
    set(TARNOVEX_CAN_FUZZ OFF)
endif()
