# The include layering check (cmake/ParketonLayering.cmake) run on small trees, one per row:
# each row writes its files, runs the check as the configure step would and compares the
# outcome. A row that does not get its outcome is named at the end.
#   cmake -DSOURCE_DIR=<source tree> -DWORK_DIR=<scratch folder> -P layering_test.cmake
cmake_minimum_required(VERSION 3.25)

set(failed "")
set(row 0)

# check_case(<name> FILES <path> <text> [<path> <text>...] [EXCEPTIONS <entry>...]
#            PASSES | FAILS <message>...)
# A FAILS row expects every <message> in the check's error, white space compared loosely
# (CMake rewraps what it prints).
function(check_case name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PASSES" "" "FILES;EXCEPTIONS;FAILS")
  math(EXPR index "${row} + 1")
  set(row ${index} PARENT_SCOPE)
  set(tree ${WORK_DIR}/${index})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  list(LENGTH arg_FILES count)
  math(EXPR last "${count} - 1")
  foreach(at RANGE 0 ${last} 2)
    math(EXPR next "${at} + 1")
    list(GET arg_FILES ${at} path)
    list(GET arg_FILES ${next} text)
    file(WRITE ${tree}/${path} "${text}")
  endforeach()
  # Quoted, the list stays one argument and reaches the check as a list.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DROOT=${tree} "-DEXCEPTIONS=${arg_EXCEPTIONS}"
            -P ${SOURCE_DIR}/cmake/ParketonCheckLayers.cmake
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${err}")
  set(wrong "")
  if(arg_PASSES AND NOT status EQUAL 0)
    set(wrong "expected to pass, failed with: ${said}")
  elseif(NOT arg_PASSES)
    if(status EQUAL 0)
      set(wrong "expected to fail, passed")
    endif()
    foreach(message IN LISTS arg_FAILS)
      string(REGEX REPLACE "[ \t\r\n]+" " " message "${message}")
      string(FIND "${said}" "${message}" found)
      if(found EQUAL -1)
        string(APPEND wrong " no \"${message}\" in: ${said}")
      endif()
    endforeach()
  endif()
  if(NOT wrong STREQUAL "")
    set(failed "${failed}\n  ${name}: ${wrong}" PARENT_SCOPE)
  endif()
endfunction()

set(head "#pragma once\n\n")

check_case("includes of the own layer and below pass"
  FILES
    engine/crew/a.cpp "#include \"engine/crew/a.h\"\n\n#include \"core/errors.h\"\n#include \"engine/plan/cutplan.h\"\n#include \"engine/sources/bandsource.h\"\n\n#include <QString>\n#include <vector>\n"
    engine/sources/b.h "${head}#include \"engine/pixels/pixellayout.h\"\n#include \"engine/output/fd.h\"\n"
    engine/codecs/c.cpp "#include \"engine/output/tilefile.h\"\n#include \"picture/picture.h\"\n"
    engine/job/d.cpp "#include \"engine/join/joiner.h\"\n#include \"engine/manifest/manifest.h\"\n"
    engine/join/e.cpp "#include \"engine/job/batch.h\"\n"
    picture/f.cpp "#include \"engine/codecs/bmp.h\"\n"
  PASSES)

check_case("the plan may not include the crew"
  FILES engine/plan/a.h "${head}// Why this is here.\n\n#include \"engine/plan/tilegrid.h\"\n#include \"engine/crew/gridcut.h\"\n"
  FAILS "engine/plan/a.h:6 includes engine/crew/gridcut.h: plan (layer 0) may not include crew (layer 2)")

check_case("the pixels may not include the sources"
  FILES engine/pixels/a.cpp "#include \"engine/sources/bandsource.h\"\n"
  FAILS "engine/pixels/a.cpp:1 includes engine/sources/bandsource.h: pixels (layer 0) may not include sources (layer 1)")

check_case("the manifest may not include the crew"
  FILES engine/manifest/manifest.h "${head}#include \"engine/crew/gridcut.h\"\n"
  FAILS "engine/manifest/manifest.h:3 includes engine/crew/gridcut.h: manifest (layer 1) may not include crew (layer 2)")

check_case("the crew may not include the jobs"
  FILES engine/crew/a.cpp "#include \"engine/job/windowexport.h\"\n"
  FAILS "engine/crew/a.cpp:1 includes engine/job/windowexport.h: crew (layer 2) may not include job (layer 3)")

check_case("the engine's join folder is a layer, not the join front end"
  FILES engine/sources/a.cpp "#include \"engine/join/joiner.h\"\n"
  FAILS "engine/sources/a.cpp:1 includes engine/join/joiner.h: sources (layer 1) may not include join (layer 3)")

check_case("an include written with spaces and angle brackets counts"
  FILES engine/output/a.cpp "  #  include <engine/crew/gridcut.h>\n"
  FAILS "engine/output/a.cpp:1 includes engine/crew/gridcut.h: output (layer 1) may not include crew (layer 2)")

check_case("an include in a line comment does not count"
  FILES engine/plan/a.cpp "// #include \"engine/crew/gridcut.h\"\n"
  PASSES)

check_case("every broken include is listed"
  FILES
    engine/codecs/a.cpp "#include \"engine/manifest/manifest.h\"\n#include \"engine/crew/b.h\"\n"
    engine/plan/c.h "${head}#include \"engine/codecs/bmp.h\"\n"
  FAILS "engine/codecs/a.cpp:2 includes engine/crew/b.h: codecs (layer 1) may not include crew (layer 2)"
        "engine/plan/c.h:3 includes engine/codecs/bmp.h: plan (layer 0) may not include codecs (layer 1)")

check_case("the engine may not include a front end"
  FILES engine/join/joiner.cpp "#include \"engine/join/joiner.h\"\n#include \"join/joinoptions.h\"\n"
  FAILS "engine/join/joiner.cpp:2 includes join/joinoptions.h: engine/ may not include join/ (a front end or a window)")

check_case("core may not include the tools' common code"
  FILES core/errors.cpp "#include \"cli/command.h\"\n"
  FAILS "core/errors.cpp:1 includes cli/command.h: core/ may not include cli/ (a front end or a window)")

check_case("picture may not include a window"
  FILES picture/picture.cpp "#include \"core/errors.h\"\n#include \"widgets/guard.h\"\n"
  FAILS "picture/picture.cpp:2 includes widgets/guard.h: picture/ may not include widgets/ (a front end or a window)")

check_case("the codecs may not include the window program"
  FILES engine/codecs/png.cpp "#include \"parketon/startup.h\"\n"
  FAILS "engine/codecs/png.cpp:1 includes parketon/startup.h: engine/ may not include parketon/ (a front end or a window)")

check_case("the front ends are not checked"
  FILES
    cut/cutapp.cpp "#include \"engine/job/batch.h\"\n#include \"cli/command.h\"\n"
    mainwindow/hlavni.cpp "#include \"widgets/guard.h\"\n"
  PASSES)

check_case("no climbing out with ../"
  FILES engine/output/a.cpp "#include \"../crew/gridcut.h\"\n"
  FAILS "engine/output/a.cpp:1 includes ../crew/gridcut.h: engine/ includes by the path from the source root, never with \"../\"")

check_case("a new engine folder needs a layer"
  FILES engine/extra/a.h "${head}"
  FAILS "engine/extra/a.h: engine/extra has no layer")

check_case("an engine source outside the folders is refused"
  FILES engine/loose.cpp ""
  FAILS "engine/loose.cpp: an engine source belongs in one of its folders")

check_case("an exception lets its include through"
  FILES engine/manifest/manifest.h "${head}#include \"engine/crew/gridcut.h\"\n"
  EXCEPTIONS "engine/manifest/manifest.h includes engine/crew/gridcut.h"
  PASSES)

check_case("an exception lets only its own file and header through"
  FILES
    engine/manifest/manifest.h "${head}#include \"engine/crew/gridcut.h\"\n"
    engine/manifest/manifest.cpp "#include \"engine/crew/gridcut.h\"\n#include \"engine/crew/pyramidcrew.h\"\n"
  EXCEPTIONS "engine/manifest/manifest.h includes engine/crew/gridcut.h"
  FAILS "engine/manifest/manifest.cpp:1 includes engine/crew/gridcut.h: manifest (layer 1)"
        "engine/manifest/manifest.cpp:2 includes engine/crew/pyramidcrew.h: manifest (layer 1)")

check_case("an exception that no longer occurs fails"
  FILES engine/manifest/manifest.h "${head}#include \"engine/plan/cutplan.h\"\n"
  EXCEPTIONS "engine/manifest/manifest.h includes engine/crew/gridcut.h"
             "engine/plan/a.h includes engine/job/b.h"
  FAILS "exception \"engine/manifest/manifest.h includes engine/crew/gridcut.h\" no longer occurs"
        "exception \"engine/plan/a.h includes engine/job/b.h\" no longer occurs")

if(NOT failed STREQUAL "")
  message(FATAL_ERROR "Rows without their outcome:${failed}")
endif()
message(STATUS "${row} rows")
