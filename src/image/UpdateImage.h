#pragma once
// The in-memory content of one update file: the pages the boot loader asks
// for and the versions the software is compatible with.
// Used on the main thread only.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace tkr {

// The words of one page. A loaded file's pages share the buffer holding the
// whole file, so loading costs one read rather than one allocation and copy
// per page; pages built in memory own their words. Changing shared words
// first gives the page its own copy, so no other page sees the change.
class PageWords {
public:
    using value_type = std::uint16_t;
    using iterator = std::uint16_t*;
    using const_iterator = const std::uint16_t*;

    PageWords() = default;
    PageWords(std::initializer_list<std::uint16_t> words) : own_(words) {}
    PageWords(std::vector<std::uint16_t> words) : own_(std::move(words)) {}
    // `count` words at `words`, inside the block that `storage` keeps alive.
    PageWords(std::shared_ptr<const void> storage, const std::uint16_t* words, std::size_t count)
        : storage_(std::move(storage)), shared_(words), sharedSize_(count) {}

    std::size_t size() const { return storage_ ? sharedSize_ : own_.size(); }
    bool empty() const { return size() == 0; }
    const std::uint16_t* data() const { return storage_ ? shared_ : own_.data(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    std::uint16_t operator[](std::size_t i) const { return data()[i]; }
    std::uint16_t back() const { return data()[size() - 1]; }

    std::uint16_t* data() { return Own().data(); }
    iterator begin() { return data(); }
    iterator end() { return data() + size(); }
    std::uint16_t& operator[](std::size_t i) { return Own()[i]; }
    std::uint16_t& back() { return Own().back(); }
    void resize(std::size_t count) { Own().resize(count); }
    void push_back(std::uint16_t word) { Own().push_back(word); }
    void pop_back() { Own().pop_back(); }
    void assign(std::size_t count, std::uint16_t word) { Own().assign(count, word); }

    friend bool operator==(const PageWords& a, const PageWords& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const PageWords& a, const std::vector<std::uint16_t>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    std::vector<std::uint16_t>& Own() {
        if (storage_) {
            own_.assign(shared_, shared_ + sharedSize_);
            storage_.reset();
        }
        return own_;
    }

    std::vector<std::uint16_t> own_;
    std::shared_ptr<const void> storage_;  // set: the words are shared_[0 .. sharedSize_)
    const std::uint16_t* shared_ = nullptr;
    std::size_t sharedSize_ = 0;
};

// An update file as read. It is kept in words so that the pages of a loaded
// file can point at theirs; its bytes are the file's, in the file's order,
// from its start to its last page record (or to the shortest length the
// format allows, when that is further).
struct FileContent {
    std::unique_ptr<std::uint16_t[]> Words;  // (Size + 1) / 2 of them
    std::size_t Size = 0;                    // in bytes
    // The bytes of the file after those, which are never read.
    std::uint64_t UnreadBytes = 0;
    std::span<const std::uint8_t> Bytes() const { return {reinterpret_cast<const std::uint8_t*>(Words.get()), Size}; }
};

struct TVarLoadPage {
    std::array<std::uint8_t, 8> Header{};  // sent as stored, never interpreted
    PageWords Words;
};

class TUpdateImage {
public:
    std::map<std::int32_t, TVarLoadPage> Pages;
    std::vector<std::uint16_t> HardwareVersions;  // third parts of the hardware version
    std::vector<std::uint16_t> SoftwareVersions;
    std::uint8_t HardwareVersionMajor = 0;
    std::uint16_t HardwareVersionMinor = 0;
    std::uint32_t PageRecordSize = 0;  // 0: nothing loaded
    // The whole file the image was read from; null for an image built in memory.
    std::shared_ptr<const FileContent> File;

    bool IsLoaded() const { return PageRecordSize != 0; }

    // The page under `number`; an empty page (zero header, no words) is
    // stored there first when there is none.
    TVarLoadPage& PageFor(std::int32_t number) { return Pages[number]; }
    // The same page, or an empty one when there is none, leaving the image
    // as it is: what a run answers from an image other runs share.
    const TVarLoadPage& PageOrEmpty(std::int32_t number) const;

    // The device reports an 8-bit third part; entries above 255 never match.
    bool HasHardwareVersion(std::uint8_t revision) const;
    bool HasSoftwareVersion(std::uint16_t version) const;
};

}  // namespace tkr
