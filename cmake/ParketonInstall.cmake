# How a program is installed: the executable in bin/, a man page made from its own --help and
# --version by help2man at build time (so the page cannot drift from the program), and the
# shared bash completion, which reads the options from --help when Tab is pressed.
#
#   parketon_install_program(<target> SUMMARY "<one line for the man page's NAME>")
#
# Call it once a program's target exists; a second call for the same target does nothing, so
# the top level can also register a program that its own folder may or may not register.
# resources/man/<target>.h2m, when present, adds sections to the page (help2man --include).
include(GNUInstallDirs)

option(PARKETON_MAN_PAGES "Generate man pages from each program's --help (needs help2man)" ON)
find_program(PARKETON_HELP2MAN help2man)
find_program(PARKETON_GZIP gzip)
if(PARKETON_MAN_PAGES AND NOT (PARKETON_HELP2MAN AND PARKETON_GZIP))
  message(STATUS "help2man or gzip not found: no man pages")
endif()

set(PARKETON_COMPLETION_SCRIPT ${PROJECT_SOURCE_DIR}/resources/bash-completion/parketon)

function(parketon_install_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SUMMARY" "")
  get_property(registered GLOBAL PROPERTY PARKETON_INSTALLED_PROGRAMS)
  if(target IN_LIST registered)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY PARKETON_INSTALLED_PROGRAMS ${target})

  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # bash-completion loads completions/<command> on first use; one script serves every program.
  install(FILES ${PARKETON_COMPLETION_SCRIPT}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${target})

  if(NOT (PARKETON_MAN_PAGES AND PARKETON_HELP2MAN AND PARKETON_GZIP))
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  set(options --no-info --section=1 --output=${page})
  if(arg_SUMMARY)
    list(APPEND options "--name=${arg_SUMMARY}")
  endif()
  set(extra ${PROJECT_SOURCE_DIR}/resources/man/${target}.h2m)
  set(extra_dependency "")
  if(EXISTS ${extra})
    list(APPEND options --include=${extra})
    set(extra_dependency ${extra})
  endif()
  # gzip -n: no name or time stamp inside, so the same page compresses to the same bytes.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${PARKETON_HELP2MAN} ${options} $<TARGET_FILE:${target}>
    COMMAND ${PARKETON_GZIP} -9nf ${page}
    DEPENDS ${target} ${extra_dependency}
    COMMENT "Man page ${target}(1) from its --help"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
