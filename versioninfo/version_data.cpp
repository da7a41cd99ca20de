// The program's version block, encoded while compiling and placed in its own ELF section,
// where GetFileVersionInfoSize and friends find it in the executable file.
#include "versioninfo/parketonversion.h"

namespace {

using parketon::versioninfo::EncodedVersionInfoSize;
using parketon::versioninfo::EncodeVersionInfoArray;
using parketon::versioninfo::kFixedFileInfoSize;
using parketon::versioninfo::kParketonVersionInfo;

constexpr std::size_t kBlockSize = EncodedVersionInfoSize(kParketonVersionInfo);
constexpr auto kBlock = EncodeVersionInfoArray<kBlockSize>(kParketonVersionInfo);

// The root node's own header must describe the whole block and the fixed part.
static_assert(kBlockSize <= 0xFFFF);
static_assert((kBlock[0] | kBlock[1] << 8) == kBlockSize);
static_assert((kBlock[2] | kBlock[3] << 8) == kFixedFileInfoSize);
static_assert(std::string_view(parketon::versioninfo::kVersionSectionName) ==
              ".parketon.version");  // the attribute below needs the name as a literal

// Nothing refers to the block, so "used" keeps the compiler from dropping it and "retain"
// keeps the linker's --gc-sections from doing so.
[[gnu::used, gnu::retain, gnu::section(".parketon.version"),
  gnu::aligned(4)]] const std::array<std::uint8_t, kBlockSize>
    kParketonVersionBlock = kBlock;

}  // namespace
