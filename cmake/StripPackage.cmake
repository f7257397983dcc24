# Run by CPack on its staging copy: strips the packaged programs as Debian's own tools
# do, symbols and the compiler's .comment and .note sections alike.
foreach(program lumora lumora-fx)
  set(file "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/${program}")
  if(EXISTS "${file}")
    execute_process(COMMAND "${CPACK_LUMORA_STRIP}" --remove-section=.comment --remove-section=.note
                            --strip-unneeded "${file}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not strip ${file}")
    endif()
  endif()
endforeach()
