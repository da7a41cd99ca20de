#pragma once

#include "versioninfo/projectversion.h"
#include "versioninfo/versionblock.h"

namespace parketon::versioninfo {

/** Name of the ELF section that carries the program's version block. */
inline constexpr char kVersionSectionName[] = ".parketon.version";

/** The program's version: the CMake project version, for the file and for the product. */
inline constexpr VersionNumber kParketonVersion{PARKETON_VERSION_MAJOR, PARKETON_VERSION_MINOR,
                                                PARKETON_VERSION_RELEASE, PARKETON_VERSION_BUILD};

/** The string table: the two versions as text, the other common keys present and empty. */
inline constexpr VersionString kParketonVersionStrings[] = {
    {"CompanyName", ""},      {"FileDescription", ""}, {"FileVersion", PARKETON_VERSION_TEXT},
    {"InternalName", ""},     {"LegalCopyright", ""},  {"LegalTrademarks", ""},
    {"OriginalFilename", ""}, {"ProductName", ""},     {"ProductVersion", PARKETON_VERSION_TEXT},
    {"Comments", ""},
};

/** The program's version block, declared once; version_data.cpp encodes it into the binary. */
inline constexpr VersionDeclaration kParketonVersionInfo{
    .fileVersion = kParketonVersion,
    .productVersion = kParketonVersion,
    .fileFlagsMask = 0x3F,
    .fileFlags = 0,
    .fileOS = VOS__WINDOWS32,
    .fileType = VFT_APP,
    .fileSubtype = 0,
    .language = 0x0405,  // Czech
    .codePage = 0x04E2,  // 1250, Central European
    .strings = kParketonVersionStrings,
};

}  // namespace parketon::versioninfo
