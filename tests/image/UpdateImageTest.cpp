/*
 * Checks the image and its pages in memory, without any file: lookups in an empty image, the two
 * ways of asking for a page that is not there, the version comparisons, and the text made from
 * version numbers. The page test covers word storage that several pages share until one of them is
 * changed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "image/UpdateImage.h"
#include "image/VersionText.h"

namespace tkr {
namespace {

TEST(UpdateImage, EmptyImageIsNotLoadedAndMatchesNothing) {
    TUpdateImage image;
    EXPECT_FALSE(image.IsLoaded());
    EXPECT_FALSE(image.HasHardwareVersion(0));
    EXPECT_FALSE(image.HasSoftwareVersion(0));
}

TEST(UpdateImage, PageForAddsOneEmptyZeroHeaderPage) {
    TUpdateImage image;
    image.Pages[0].Words = {1, 2};

    // Unlike PageOrEmpty, this inserts the missing page, so the page count goes from 1 to 2.
    // Asking again has to return the same object, which the address comparison shows.
    TVarLoadPage& added = image.PageFor(7);
    EXPECT_TRUE(added.Words.empty());
    EXPECT_EQ(added.Header, (std::array<std::uint8_t, 8>{}));
    EXPECT_EQ(image.Pages.size(), 2u);

    EXPECT_EQ(&image.PageFor(7), &added);
    EXPECT_EQ(image.Pages.size(), 2u);
    EXPECT_EQ(image.PageFor(0).Words, (std::vector<std::uint16_t>{1, 2}));
}

TEST(UpdateImage, PageOrEmptyAddsNothing) {
    TUpdateImage image;
    image.Pages[0].Header = {9, 9, 9, 9, 9, 9, 9, 9};
    image.Pages[0].Words = {1, 2};
    // Read through a const reference: a missing page is answered with an empty one and the map
    // keeps its single entry.
    const TUpdateImage& shared = image;

    EXPECT_TRUE(shared.PageOrEmpty(7).Words.empty());
    EXPECT_EQ(shared.PageOrEmpty(7).Header, (std::array<std::uint8_t, 8>{}));
    EXPECT_EQ(shared.PageOrEmpty(0).Words, (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(image.Pages.size(), 1u);
}

TEST(PageWords, ChangingSharedWordsTouchesOnlyThatPage) {
    auto block = std::make_shared<std::vector<std::uint16_t>>(std::vector<std::uint16_t>{1, 2, 3, 4});
    // Both pages view one block of four words, the first from word 0 and the second from word 2,
    // so a write in place or an append to the first could reach the second.
    PageWords first(block, block->data(), 2);
    PageWords second(block, block->data() + 2, 2);
    const PageWords copy = first;

    // The first change must move the page to words of its own; the copy, the neighbour and the
    // block keep their old values.
    first[1] = 20;
    first.push_back(5);
    EXPECT_EQ(first, (std::vector<std::uint16_t>{1, 20, 5}));
    EXPECT_EQ(copy, (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(second, (std::vector<std::uint16_t>{3, 4}));
    EXPECT_EQ(*block, (std::vector<std::uint16_t>{1, 2, 3, 4}));

    // The block lives as long as a page that shares it.
    const std::weak_ptr<std::vector<std::uint16_t>> watch = block;
    // From here only `second` and `copy` hold the block, since `first` left it when it was
    // changed.
    block.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(second.back(), 4);
    second = PageWords{};
    EXPECT_FALSE(watch.expired());  // `copy` still shares it
}

TEST(UpdateImage, HardwareEntryIsComparedWidenedNotTruncated) {
    TUpdateImage image;
    image.HardwareVersions = {0x0105, 9};
    // 0x0105 cut to its low byte would be 5 and match wrongly.
    EXPECT_FALSE(image.HasHardwareVersion(5));
    EXPECT_TRUE(image.HasHardwareVersion(9));
    image.SoftwareVersions = {0x1A2B};
    EXPECT_TRUE(image.HasSoftwareVersion(0x1A2B));
    EXPECT_FALSE(image.HasSoftwareVersion(0x1A2C));
}

TEST(VersionText, PlainDecimalParts) {
    EXPECT_EQ(HardwareVersionText(0, 0, 0), "0.0.0");
    EXPECT_EQ(HardwareVersionText(255, 65535, 300), "255.65535.300");
    // Each of the four hex digits becomes one decimal part: 1, A, 2, B give 1.10.2.11.
    EXPECT_EQ(SoftwareVersionText(0x1A2B), "1.10.2.11");
    EXPECT_EQ(SoftwareVersionText(0), "0.0.0.0");
    EXPECT_EQ(SoftwareVersionText(0xFFFF), "15.15.15.15");
}

}  // namespace
}  // namespace tkr
