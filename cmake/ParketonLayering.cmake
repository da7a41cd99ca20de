# Guards the layering at configure time: a core library that links Qt Widgets, and a source file
# that includes a header it must not see, fail the configure step.

# Fails the configure step when a core library links Qt Widgets, directly or through another
# target it links.
function(_parketon_collect_links target out)
  set(seen ${${out}})
  get_target_property(libs ${target} LINK_LIBRARIES)
  get_target_property(ilibs ${target} INTERFACE_LINK_LIBRARIES)
  foreach(lib IN LISTS libs ilibs)
    if(lib AND NOT lib IN_LIST seen AND NOT lib MATCHES "^\\$<")
      list(APPEND seen ${lib})
      if(TARGET ${lib})
        get_target_property(type ${lib} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY" OR lib MATCHES "^parketon")
          _parketon_collect_links(${lib} seen)
        endif()
      endif()
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(parketon_check_no_widgets)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      set(all "")
      _parketon_collect_links(${target} all)
      foreach(lib IN LISTS all)
        if(lib MATCHES "Widgets")
          message(FATAL_ERROR "${target} is a core library and must not link ${lib}")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# The engine's folders as layers, from the bottom. A file may include headers of its own layer
# and below; a folder missing here fails the check, so that a new one is given its layer.
set(PARKETON_ENGINE_LAYERS
  plan=0 pixels=0 colour=0
  sources=1 codecs=1 output=1 manifest=1 masks=1 labels=1
  crew=2
  job=3 join=3)

# The front ends and the windows, which the engine, core and picture never include.
set(PARKETON_FRONT_END_FOLDERS cli cut join widgets mainwindow aboutwindow parketon)

# Upward includes known to be there, as "<file> includes <header>": none. Nothing is to be
# added to it; an entry that no longer occurs fails the check too.
set(PARKETON_LAYER_EXCEPTIONS)

# The line number of `text`'s first occurrence in `file` (only looked up for a violation, so
# the common path reads each file once, through file(STRINGS) with a filter).
function(_parketon_line_of file text out)
  file(READ "${file}" content)
  string(FIND "${content}" "${text}" at)
  string(SUBSTRING "${content}" 0 ${at} before)
  string(REGEX REPLACE "[^\n]" "" breaks "${before}")
  string(LENGTH "${breaks}" count)
  math(EXPR line "${count} + 1")
  set(${out} ${line} PARENT_SCOPE)
endfunction()

# parketon_check_include_layers(<source root> [EXCEPTIONS <entry>...])
#
# Reads the #include lines of every .h and .cpp file under engine/, core/ and picture/ and fails
# with one line per include that breaks a rule, naming the file, the line and the rule:
#   - engine/<folder> includes engine/<other> only if <other>'s layer is not above <folder>'s;
#   - engine/, core/ and picture/ never include a front end or a window
#     (PARKETON_FRONT_END_FOLDERS), and never climb out of their folder with "../".
# EXCEPTIONS lists "<file> includes <header>" pairs that are let through; one that does not
# occur fails the check, so that the list only shrinks.
function(parketon_check_include_layers root)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCEPTIONS")
  set(layer_names "")
  foreach(entry IN LISTS PARKETON_ENGINE_LAYERS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    set(layer_${name} ${value})
    list(APPEND layer_names ${name})
  endforeach()
  list(JOIN PARKETON_FRONT_END_FOLDERS "|" front_ends)

  file(GLOB_RECURSE files RELATIVE "${root}" LIST_DIRECTORIES false
       "${root}/engine/*.h" "${root}/engine/*.cpp" "${root}/core/*.h" "${root}/core/*.cpp"
       "${root}/picture/*.h" "${root}/picture/*.cpp")
  list(SORT files)
  set(problems "")
  set(used_exceptions "")
  foreach(file IN LISTS files)
    set(layer "")
    if(file MATCHES "^engine/([^/]+)/")
      set(folder ${CMAKE_MATCH_1})
      if(NOT DEFINED layer_${folder})
        string(CONCAT problem "${file}: engine/${folder} has no layer; give it one in "
               "PARKETON_ENGINE_LAYERS (cmake/ParketonLayering.cmake)")
        list(APPEND problems "${problem}")
        continue()
      endif()
      set(layer ${layer_${folder}})
    elseif(file MATCHES "^engine/")
      list(JOIN layer_names ", " folders)
      list(APPEND problems "${file}: an engine source belongs in one of its folders (${folders})")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" top "${file}")

    file(STRINGS "${root}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(include_line IN LISTS includes)
      if(NOT include_line MATCHES "#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
        continue()
      endif()
      set(header ${CMAKE_MATCH_1})
      set(rule "")
      if(header MATCHES "(^|/)\\.\\./")
        set(rule "${top}/ includes by the path from the source root, never with \"../\"")
      elseif(header MATCHES "^(${front_ends})/")
        set(rule "${top}/ may not include ${CMAKE_MATCH_1}/ (a front end or a window)")
      elseif(NOT layer STREQUAL "" AND header MATCHES "^engine/([^/]+)/")
        # The folder is read after the match: ${CMAKE_MATCH_1} inside the same if() would be
        # expanded before it.
        set(other ${CMAKE_MATCH_1})
        if(DEFINED layer_${other} AND layer_${other} GREATER layer)
          set(rule "${folder} (layer ${layer}) may not include ${other} (layer ${layer_${other}})")
        endif()
      endif()
      if(rule STREQUAL "")
        continue()
      endif()
      set(pair "${file} includes ${header}")
      if(pair IN_LIST arg_EXCEPTIONS)
        list(APPEND used_exceptions "${pair}")
        continue()
      endif()
      _parketon_line_of("${root}/${file}" "${include_line}" line)
      list(APPEND problems "${file}:${line} includes ${header}: ${rule}")
    endforeach()
  endforeach()

  foreach(pair IN LISTS arg_EXCEPTIONS)
    if(NOT pair IN_LIST used_exceptions)
      string(CONCAT problem "exception \"${pair}\" no longer occurs: take it off "
             "PARKETON_LAYER_EXCEPTIONS (cmake/ParketonLayering.cmake)")
      list(APPEND problems "${problem}")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Includes that break the layering (docs/architecture.md#layering):\n"
                        "  ${text}")
  endif()
endfunction()
