# Installation and the Debian package, included last by the root CMakeLists.txt
# (its install rules name the targets defined before it). `cmake --install`
# lays the plug-ins out where Linux hosts look under the prefix, and CPack
# turns that layout into a Debian package (prefix /usr):
#   cmake --build <build> --target package
# scripts/check-package.sh builds the package and checks what users get.
#
# Included rather than added as a subdirectory: CPack is set up in the
# top-level directory, where CMake expects it, and the build folder below
# (CMAKE_CURRENT_BINARY_DIR) is the root's.

if(UNIX AND NOT APPLE)
    include(GNUInstallDirs)

    # Not CMAKE_INSTALL_LIBDIR: hosts look in lib/vst3 and lib/lv2, never in
    # a multiarch folder. The doc folder is named after the package.
    set(velmora_docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora")

    # The installed ELF files, relative to the prefix, for stripping below.
    set(velmora_binaries)

    foreach(format IN ITEMS VST3 LV2)
        if(TARGET Velmora_${format})
            string(TOLOWER "${format}" host_folder)
            get_target_property(bundle Velmora_${format} JUCE_PLUGIN_ARTEFACT_FILE)
            get_filename_component(bundle_name "${bundle}" NAME)

            install(DIRECTORY "$<GENEX_EVAL:${bundle}>"
                    DESTINATION "lib/${host_folder}"
                    USE_SOURCE_PERMISSIONS)
            list(APPEND velmora_binaries "lib/${host_folder}/${bundle_name}/*.so")
        endif()
    endforeach()

    if(TARGET Velmora_Standalone)
        install(TARGETS Velmora_Standalone RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
        list(APPEND velmora_binaries "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:Velmora_Standalone>")

        install(FILES "${PROJECT_SOURCE_DIR}/packaging/velmora.desktop"
                DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications")
        install(FILES "${PROJECT_SOURCE_DIR}/Resources/VelmoraIcon.png"
                DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/256x256/apps"
                RENAME velmora.png)
    endif()

    if(TARGET VelmoraRender)
        install(TARGETS VelmoraRender RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
        list(APPEND velmora_binaries "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:VelmoraRender>")
    endif()

    # install(DIRECTORY) never strips, and CMake's own stripping leaves the
    # compiler's notes in: with --strip (CPack sets it), every installed
    # binary is stripped as Debian's own packaging tools do.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            foreach(pattern IN ITEMS ${velmora_binaries})
                file(GLOB_RECURSE objects \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${pattern}\")
                foreach(object IN LISTS objects)
                    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                            --strip-unneeded \"\${object}\"
                                    COMMAND_ERROR_IS_FATAL ANY)
                endforeach()
            endforeach()
        endif()")

    # Debian wants the changelog and the man pages compressed to the maximum
    # and without gzip's name and time stamp, so that builds are reproducible.
    find_program(VELMORA_GZIP gzip REQUIRED)
    set(velmora_compressed_docs)
    foreach(doc IN ITEMS changelog Velmora.1)
        set(copy "${CMAKE_CURRENT_BINARY_DIR}/packaging/${doc}")
        add_custom_command(OUTPUT "${copy}.gz"
            COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/packaging/${doc}" "${copy}"
            COMMAND "${VELMORA_GZIP}" -9nf "${copy}"
            DEPENDS "${PROJECT_SOURCE_DIR}/packaging/${doc}"
            VERBATIM)
        list(APPEND velmora_compressed_docs "${copy}.gz")
    endforeach()

    install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz"
            DESTINATION "${velmora_docdir}")
    if(TARGET Velmora_Standalone)
        install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/Velmora.1.gz"
                DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    endif()

    # The renderer's man page is made from its --help, so the two never disagree.
    if(TARGET VelmoraRender)
        find_program(VELMORA_HELP2MAN help2man)
        if(VELMORA_HELP2MAN)
            # help2man runs the program; a cross-built one runs under the emulator.
            set(program "$<TARGET_FILE:VelmoraRender>")
            if(CMAKE_CROSSCOMPILING_EMULATOR)
                list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
                set(program "${CMAKE_CURRENT_BINARY_DIR}/packaging/emulated/velmora-render")
                file(GENERATE OUTPUT "${program}"
                     CONTENT "#!/bin/sh\nexec ${emulator} \"$<TARGET_FILE:VelmoraRender>\" \"$@\"\n"
                     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
            endif()

            set(page "${CMAKE_CURRENT_BINARY_DIR}/packaging/velmora-render.1")
            add_custom_command(OUTPUT "${page}.gz"
                COMMAND "${VELMORA_HELP2MAN}" --no-info --section=1
                        "--name=render audio files through the Velmora peak clipper"
                        "--output=${page}" "${program}"
                COMMAND "${VELMORA_GZIP}" -9nf "${page}"
                DEPENDS VelmoraRender
                VERBATIM)
            list(APPEND velmora_compressed_docs "${page}.gz")
            install(FILES "${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
        else()
            message(STATUS "Velmora: help2man not found (Debian: help2man), velmora-render gets no man page")
        endif()
    endif()

    add_custom_target(VelmoraCompressedDocs ALL DEPENDS ${velmora_compressed_docs})

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME velmora)
    set(CPACK_PACKAGE_VENDOR "Velmora Audio")
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "peak clipper audio plug-in (VST3, LV2) and standalone app")
    set(CPACK_PACKAGE_HOMEPAGE_URL "https://velmora.audio")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_STRIP_FILES ON)

    set(CPACK_DEBIAN_PACKAGE_NAME velmora)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora Audio <packages@velmora.audio>")
    set(CPACK_DEBIAN_PACKAGE_SECTION sound)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The architecture the binaries are built for, which CPack would take
    # from the build machine (dpkg --print-architecture): a cross build for
    # arm64 makes an arm64 package.
    find_program(VELMORA_DPKG_ARCHITECTURE dpkg-architecture)
    if(VELMORA_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
        execute_process(
            COMMAND "${VELMORA_DPKG_ARCHITECTURE}" --host-type "${CMAKE_LIBRARY_ARCHITECTURE}" --query DEB_HOST_ARCH
            OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
            OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
    # JUCE opens the X11 libraries at run time, where dpkg-shlibdeps cannot
    # see them; its windows draw text with whatever fonts the system has.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxcursor1, libxext6, libxinerama1, libxrandr2, libxss1")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
    # The app opens libjack at run time and plays through ALSA without it.
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2 | pipewire-jack")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Velmora clips the peaks of mono and stereo tracks. Every sample is driven
into one of four transfer curves scaled to the ceiling: Soft (a smooth knee),
Hard, Tube (odd harmonics) and Asym (even harmonics), then blended with the
untouched input and brought to the output level. It adds no latency and has
no tail, so it can sit on every track and on the master bus.
.
The package holds the VST3 and LV2 plug-ins, for hosts such as Ardour,
Bitwig Studio, Carla and Reaper, and a standalone app that runs it on an
audio device: a JACK client (jackd or PipeWire) or an ALSA device.")

    include(CPack)
endif()
