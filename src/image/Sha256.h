#pragma once
// SHA-256, so that a run log can say exactly which update file went into a
// device. Small enough to keep here rather than take a crypto library for
// one digest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tkr {

class Sha256 {
public:
    Sha256();
    void Add(const void* data, std::size_t size);
    // The digest of everything added; the object is spent afterwards.
    std::array<std::uint8_t, 32> Finish();
    // Lower-case hex of Finish().
    std::string FinishHex();

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

// The hex digest of a whole file; nothing when it cannot be read, with the
// system's reason in `systemMessage`.
std::optional<std::string> FileSha256(const std::string& path, std::string& systemMessage);

}  // namespace tkr
