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

# True when the compiler can build libFuzzer targets.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(TARNOVEX_CAN_FUZZ ON)
else()
    set(TARNOVEX_CAN_FUZZ OFF)
endif()
