# The Debian package: `cpack -G DEB` in a configured build tree (scripts/package.sh does it
# for the release build). The package holds what `cmake --install` installs -- the program in
# /usr/bin, its desktop entry, metainfo and icons -- plus what Debian wants of every binary
# package: the copyright file, the Debian changelog and a manual page, the last two gzipped
# with -9n so that they do not carry a timestamp.
include(GNUInstallDirs)

set(tarnovex_package tarnovex)
set(tarnovex_debian_dir ${PROJECT_SOURCE_DIR}/res/debian)
set(tarnovex_debian_out ${PROJECT_BINARY_DIR}/debian)

find_program(TARNOVEX_GZIP gzip REQUIRED)
add_custom_command(
    OUTPUT ${tarnovex_debian_out}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tarnovex_debian_out}
    COMMAND ${TARNOVEX_GZIP} -9nc ${tarnovex_debian_dir}/changelog > ${tarnovex_debian_out}/changelog.Debian.gz
    DEPENDS ${tarnovex_debian_dir}/changelog
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
set(tarnovex_man_gz)
foreach(page IN LISTS TARNOVEX_MAN_PAGES)
    get_filename_component(name ${page} NAME)
    add_custom_command(
        OUTPUT ${tarnovex_debian_out}/${name}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${tarnovex_debian_out}
        COMMAND ${TARNOVEX_GZIP} -9nc ${page} > ${tarnovex_debian_out}/${name}.gz
        DEPENDS ${page}
        COMMENT "Compressing the manual page ${name}"
        VERBATIM)
    list(APPEND tarnovex_man_gz ${tarnovex_debian_out}/${name}.gz)
endforeach()
add_custom_target(debian_files ALL
    DEPENDS ${tarnovex_debian_out}/changelog.Debian.gz ${tarnovex_man_gz})

# The documentation folder is named after the package, not after the project.
set(tarnovex_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${tarnovex_package})
install(FILES ${tarnovex_debian_dir}/copyright ${tarnovex_debian_out}/changelog.Debian.gz
        DESTINATION ${tarnovex_docdir})
install(FILES ${tarnovex_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${tarnovex_debian_dir}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${tarnovex_package})

# A stripping install (CPACK_STRIP_FILES) also drops the compiler's .comment section, as
# Debian's own packaging tools do. This runs after app/'s install rule, which comes first.
foreach(program Tarnovex tarnovex-cli)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()
    ")
    # Resolve every symbol at start-up, so the relocations can be made read-only (full
    # RELRO), as Debian builds its own programs.
    target_link_options(${program} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wl,-z,now>)
endforeach()


set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${tarnovex_package})
set(CPACK_PACKAGE_VENDOR Quenlor)
set(CPACK_PACKAGE_CONTACT "Quenlor <support@quenlor.example>")
set(CPACK_PACKAGE_VERSION_MAJOR ${PROJECT_VERSION_MAJOR})
set(CPACK_PACKAGE_VERSION_MINOR ${PROJECT_VERSION_MINOR})
set(CPACK_PACKAGE_VERSION_PATCH ${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "RAID 5 parity position calculator")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quenlor.example/tarnovex")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_THREADS 1)
set(CPACK_SOURCE_GENERATOR "")

# The Debian revision: the first packaging of 1.0.0. It must match the top entry of
# res/debian/changelog, which scripts/package.sh checks.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quenlor <support@quenlor.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quenlor.example/tarnovex")
# CPack puts the summary above these lines and indents them as a Debian description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tarnovex helps data-recovery engineers who rebuild a RAID 5 array by hand.
From the block size in sectors, the number of member disks, the sector at
which a parity (XOR) block was found and the sector where the striped area
begins, it computes in exact signed 32-bit arithmetic the zero-based
position of that parity block within one cycle of the parity rotation.
The positions found on each member give the order of the disks and the
direction of the rotation.
The command line tarnovex-cli does the same for scripts, and from a few
parity sightings per member infers the block size, the disk order for
either rotation direction and the sightings that clash.
")
# The Qt 6 libraries come from dpkg-shlibdeps; the fonts the window is drawn with are
# loaded by name through fontconfig, which no linker sees.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, fonts-dejavu-core")
# fusermount3, to unmount a volume that assemble --mount serves.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fuse3")

include(CPack)
