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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumora プロジェクト")
set(CPACK_PACKAGE_CONTACT "Lumora プロジェクト <lumora@x.test>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "quick photo effects with a Japanese window, and a batch command")
set(CPACK_PACKAGE_DESCRIPTION "Lumora is a small, fast tool for photo effects: drop a BMP or JPEG picture on its window, press effect buttons, undo one step, shrink, copy and save. The command lumora-fx applies the same effects to many files in parallel and also reads and writes PNG.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://x.test/lumora)
# Dependencies from the libraries the programs link, not a hand-written list.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

# Building, unpacking and checking the package takes a while and needs the optimised
# build; the sanitizer build leaves it out.
if(LUMORA_TESTS AND NOT LUMORA_SANITIZE AND TARGET lumora-fx)
  add_test(NAME package_deb
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/cli/package_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 RUN_SERIAL ON)
endif()
