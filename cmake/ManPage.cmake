# ktr5160_install_man_page(FILE): compresses the manual page FILE (named NAME.SECTION, relative to
# the calling folder) into the build tree and installs it under share/man/manSECTION.
function(ktr5160_install_man_page file)
  get_filename_component(name ${file} NAME)
  string(REGEX MATCH "[1-9]$" section ${name})
  if(NOT section)
    message(FATAL_ERROR "manual page ${file}: the name must end in its section number")
  endif()
  # A copy in the build tree keeps gzip's output beside it; -n leaves out the time stamp.
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/man/${name})
  configure_file(${file} ${copy} COPYONLY)
  add_custom_command(OUTPUT ${copy}.gz COMMAND gzip -9nkf ${copy} DEPENDS ${copy} VERBATIM)
  add_custom_target(man-${name} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
