#pragma once
// Sample update files for the simulator's tests: written with the
// simulator's writer, read back with the tool's reader.

#include <gtest/gtest.h>

#include "image/UpdateFile.h"
#include "sim/BskFile.h"
#include "sim/DeviceSimulator.h"
#include "support/BskBuilder.h"

namespace tkr::sim::test {

struct Sample {
    BskContent Content;
    TUpdateImage Image;  // as the tool reads the same file
    tkr::test::TempDir Dir;
    std::string Path;

    explicit Sample(SampleShape shape = SmallShape()) : Content(MakeSample(shape)), Path((Dir / "sample.bsk").string()) {
        WriteBsk(Path, Content);
        const LoadResult loaded = ReadUpdateFile(Path, Image);
        EXPECT_TRUE(loaded.Ok) << loaded.Message;
    }

    static SampleShape SmallShape() {
        SampleShape shape;
        shape.Pages = 6;
        shape.Words = 5;
        return shape;
    }

    // Checks every byte against the file, with short waits.
    SimConfig Config() const {
        SimConfig config;
        config.Expected = Content;
        config.ReplyTimeout = std::chrono::milliseconds(200);
        config.Linger = std::chrono::milliseconds(200);
        return config;
    }
};

}  // namespace tkr::sim::test
