#pragma once
#include <cstdint>

namespace tailtrim {

inline constexpr std::uint16_t BLOCK_SIZE = 4096;
inline constexpr std::uint8_t EOF_MARK = 0x1A;
inline constexpr std::uint8_t CR = 0x0D;
inline constexpr std::uint8_t LF = 0x0A;

// The count left of a final block once its trailing end-of-file marks, and then one CR LF
// before them, are cut off.
std::uint16_t trim_tail(const std::uint8_t* block, std::uint16_t count);

}  // namespace tailtrim
