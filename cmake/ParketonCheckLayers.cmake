# The include layering check of cmake/ParketonLayering.cmake without a configure step:
#   cmake -P cmake/ParketonCheckLayers.cmake                     this source tree
#   cmake -DROOT=<tree> [-DEXCEPTIONS=<entries>] -P cmake/ParketonCheckLayers.cmake
# The second form checks another tree with its own exceptions (none when not given); the
# check's tests run it on small trees of their own.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ParketonLayering.cmake)
if(NOT DEFINED ROOT)
  get_filename_component(ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
  set(EXCEPTIONS ${PARKETON_LAYER_EXCEPTIONS})
endif()
parketon_check_include_layers(${ROOT} EXCEPTIONS ${EXCEPTIONS})
