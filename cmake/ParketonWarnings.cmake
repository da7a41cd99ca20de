# Warnings for the project's own targets; call parketon_warnings(<target>).
# PARKETON_WERROR turns them into errors; the default preset, which CI builds, sets it.
option(PARKETON_WERROR "Treat compiler warnings in the project's own code as errors" OFF)

function(parketon_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(PARKETON_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
endfunction()
