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

# Every date that goes into the package (the man pages' date, the times of the files in the
# .deb) is SOURCE_DATE_EPOCH, so that two builds of one commit give the same package. The
# environment may set it; otherwise it is the time of the newest entry of the Debian changelog.
function(parketon_changelog_epoch changelog result)
  file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(date_regex "([0-9]+) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([0-9]+) "
                 "([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$")
  string(CONCAT date_regex ${date_regex})
  if(NOT trailer MATCHES "${date_regex}")
    message(FATAL_ERROR "${changelog}: the newest entry has no date of the form "
                        "\"Mon, 14 Dec 2026 12:00:00 +0000\"")
  endif()
  set(day ${CMAKE_MATCH_1})
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${CMAKE_MATCH_2} month)
  set(year ${CMAKE_MATCH_3})
  math(EXPR seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  math(EXPR offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  # Days since 1970-01-01 of a date in the proleptic Gregorian calendar, counted in years that
  # begin on 1 March so that the leap day comes last.
  if(month LESS 2)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR shifted_month "(${month} + 10) % 12")
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${shifted_month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR epoch "(${era} * 146097 + ${day_of_era} - 719468) * 86400 + ${seconds} - ${offset}")
  set(${result} ${epoch} PARENT_SCOPE)
endfunction()

set(PARKETON_CHANGELOG ${PROJECT_SOURCE_DIR}/resources/debian/changelog)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PARKETON_CHANGELOG})
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(PARKETON_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  parketon_changelog_epoch(${PARKETON_CHANGELOG} PARKETON_SOURCE_DATE_EPOCH)
endif()
# Qt's resource compiler records each file's time in the program unless SOURCE_DATE_EPOCH is
# set: every command the build runs gets it, so that a later checkout builds the same programs.
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM
             "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${PARKETON_SOURCE_DATE_EPOCH}")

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
  # help2man dates the page SOURCE_DATE_EPOCH; gzip -n: no name or time stamp inside, so the
  # same page compresses to the same bytes.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            SOURCE_DATE_EPOCH=${PARKETON_SOURCE_DATE_EPOCH}
            ${PARKETON_HELP2MAN} ${options} $<TARGET_FILE:${target}>
    COMMAND ${PARKETON_GZIP} -9nf ${page}
    DEPENDS ${target} ${extra_dependency}
    COMMENT "Man page ${target}(1) from its --help"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
