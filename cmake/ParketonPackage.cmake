# The Debian package, made by CPack from the install rules:
#   cmake --workflow --preset package      ->  build/package/parketon_<version>_<arch>.deb
# (cpack in any configured build folder gives the same package from that build.)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parketon)
set(CPACK_PACKAGE_VENDOR "Parketon developers")
set(CPACK_PACKAGE_CONTACT "Parketon developers <parketon@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://parketon.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "picture tile cutter")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Parketon cuts a picture into a grid of equal rectangular tiles and writes
every tile to a file of its own, named by column and row.

parketon is the window: name a picture (BMP; icons and metafiles load and
show too), enter the tile width and height, and one click writes the BMP
tiles. Its texts are Czech and English.

parketon-cut does the same from the command line, for scripts, servers,
clusters and pictures larger than memory, with BMP, PNG, JPEG and WebP tiles,
name templates, overlap, edge modes, batches and a manifest of the tiles.
parketon-join rebuilds the picture from its tiles, or verifies the tiles
against it.]=])
# Library dependencies are computed by dpkg-shlibdeps from the programs themselves (OpenSlide's
# libopenslide0 for slides among them); what the programs load at run time without linking it
# is listed here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libwmf draws metafile text with the URW base fonts; CMYK pictures without a profile are read
# through the standard CMYK profile of libgs-common.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-urw-base35, libgs-common")
# The fonts the windows are designed with; the extra picture formats of parketon-cut.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, qt6-image-formats-plugins")
# CPack's DEB generator dates every file and member of the package SOURCE_DATE_EPOCH when its
# environment sets it: cpack is given the build's own (ParketonInstall.cmake), unless its
# environment sets another.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/ParketonCPackOptions.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [=[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "@PARKETON_SOURCE_DATE_EPOCH@")
endif()
]=] @ONLY)
include(CPack)
