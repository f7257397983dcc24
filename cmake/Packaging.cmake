# Installed files beside the programs, and the Debian package (`make package`).
include(GNUInstallDirs)

set(LUMORA_METAINFO ${PROJECT_SOURCE_DIR}/resources/test.x.lumora.metainfo.xml)
install(FILES ${LUMORA_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/completion/lumora-fx
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# The 256 and scalable icons come with the window; these are the smaller sizes.
foreach(size 16 24 32 48 64 128)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${size}x${size}/lumora.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Man pages go in compressed, as Debian keeps them.
find_program(GZIP_PROGRAM gzip)
foreach(page lumora.1 lumora-fx.1)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  if(GZIP_PROGRAM)
    set(packed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${GZIP_PROGRAM} -9n -c ${source} > ${packed}
      DEPENDS ${source} VERBATIM)
    list(APPEND LUMORA_MAN_PAGES ${packed})
  else()
    list(APPEND LUMORA_MAN_PAGES ${source})
  endif()
endforeach()
add_custom_target(man_pages ALL DEPENDS ${LUMORA_MAN_PAGES})
install(FILES ${LUMORA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian's documentation of the package: the machine-readable copyright file and the
# changelog, which a native package ships as changelog.gz.
set(LUMORA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/lumora)
install(FILES ${PROJECT_SOURCE_DIR}/resources/package/copyright DESTINATION ${LUMORA_DOC_DIR})
set(LUMORA_CHANGELOG_SOURCE ${PROJECT_SOURCE_DIR}/resources/package/changelog)
if(GZIP_PROGRAM)
  set(LUMORA_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${LUMORA_CHANGELOG}
    COMMAND ${GZIP_PROGRAM} -9n -c ${LUMORA_CHANGELOG_SOURCE} > ${LUMORA_CHANGELOG}
    DEPENDS ${LUMORA_CHANGELOG_SOURCE} VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${LUMORA_CHANGELOG})
  install(FILES ${LUMORA_CHANGELOG} DESTINATION ${LUMORA_DOC_DIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumora プロジェクト")
set(CPACK_PACKAGE_CONTACT "Lumora プロジェクト <lumora@x.test>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "quick photo effects with a Japanese window, and a batch command")
# Lines of at most 80 columns, as Debian's tools show them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Lumora is a small, fast tool for photo effects with a Japanese interface:"
  "drop a BMP or JPEG picture on its window, or paste one, press any of its"
  "36 effect buttons (colour steps, sepia, blur, sharpen, edges, relief, oil"
  "painting, watercolour, sketch, print looks and more), undo one step,"
  "shrink, copy and save. A gallery shows every effect on the picture at once."
  ""
  "The command lumora-fx applies the same effects to many files in parallel"
  "and also reads and writes PNG.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_LUMORA_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripPackage.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://x.test/lumora)
# Dependencies from the libraries the programs link, not a hand-written list, plus a
# Japanese font: without one every caption is a row of boxes. The IPA font comes first,
# the window's own face and the smallest download; any of them will do.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-gothic | fonts-noto-cjk | fonts-vlgothic")
# Qt's own translations for its dialogs, and the native Wayland platform.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, qt6-wayland")
include(CPack)

# Building, unpacking and checking the package takes a while and needs the optimised
# build; the sanitizer build leaves it out.
if(LUMORA_TESTS AND NOT LUMORA_SANITIZE AND TARGET lumora-fx)
  add_test(NAME package_deb
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/cli/package_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 RUN_SERIAL ON)
endif()
