# The Windows package: build/windows/Tarnovex-<version>-win64.zip, built by the target
# windows_zip (`./build.sh windows`), holding Tarnovex.exe and tarnovex-cli.exe, which link
# everything they need statically, and a short read-me. There is nothing to install: the
# programs run from wherever the zip is unpacked.

find_program(TARNOVEX_ZIP zip REQUIRED)
set(tarnovex_zip ${PROJECT_BINARY_DIR}/Tarnovex-${PROJECT_VERSION}-win64.zip)
set(tarnovex_zip_stage ${PROJECT_BINARY_DIR}/windows-zip)
# Windows editors all read UTF-8, but some still want CRLF line ends.
configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in
               ${PROJECT_BINARY_DIR}/README-windows.txt @ONLY NEWLINE_STYLE CRLF)
add_custom_command(
    OUTPUT ${tarnovex_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${tarnovex_zip_stage} ${tarnovex_zip}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tarnovex_zip_stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Tarnovex> ${tarnovex_zip_stage}/Tarnovex.exe
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarnovex-cli> ${tarnovex_zip_stage}/tarnovex-cli.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/README-windows.txt ${tarnovex_zip_stage}
    # -X leaves out Unix owners and permissions, which mean nothing on Windows.
    COMMAND ${CMAKE_COMMAND} -E chdir ${tarnovex_zip_stage}
            ${TARNOVEX_ZIP} -X -q ${tarnovex_zip} Tarnovex.exe tarnovex-cli.exe README-windows.txt
    DEPENDS Tarnovex tarnovex-cli ${PROJECT_BINARY_DIR}/README-windows.txt
    COMMENT "Packing Tarnovex.exe and tarnovex-cli.exe into ${tarnovex_zip}"
    VERBATIM)
add_custom_target(windows_zip DEPENDS ${tarnovex_zip})
