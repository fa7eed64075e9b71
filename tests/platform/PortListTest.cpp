/*
 * Builds a small imitation of the system's tty class directory in a temporary place and checks
 * which entries ListSerialPortsIn returns, and in what order. The fixture's Entry method makes one
 * class entry at a time, with or without a device and a UART type, and the listing then runs over
 * the finished tree. The directory and the "/dev" prefix are both passed in, so no real port is
 * needed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/PortList.h"
#include "support/BskBuilder.h"

namespace tkr::platform {
namespace {

namespace fs = std::filesystem;

class PortListTest : public ::testing::Test {
protected:
    // One class entry; `device` "dir" makes a device directory, "link" a link
    // to one, "dangling" a link to nothing, "" none.
    void Entry(const std::string& name, const std::string& device, const std::string& uartType = "") {
        // An empty `device` leaves only the bare class directory, which is how an entry without
        // hardware looks here.
        const auto dir = root.path() / "class" / name;
        fs::create_directories(dir);
        const auto target = root.path() / "devices" / name;
        if (device == "dir") fs::create_directories(dir / "device");
        if (device == "link") {
            fs::create_directories(target);
            fs::create_directory_symlink(target, dir / "device");
        }
        // The target is never created. A link may be made to a missing path, but following it
        // fails, so the entry must be left out.
        if (device == "dangling") fs::create_directory_symlink(root.path() / "gone", dir / "device");
        // No file is written for an empty type, which makes "no type reported" a different case
        // from type "0".
        if (!uartType.empty()) std::ofstream(dir / "type") << uartType << "\n";
    }

    // Directory order is unspecified, so a test about which ports are listed has to sort them
    // before comparing.
    std::vector<std::string> Sorted(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir root;
};

TEST_F(PortListTest, ListsTtysWithADeviceAndAUart) {
    Entry("ttyUSB0", "link");
    Entry("ttyACM0", "dir");
    Entry("ttyS0", "link", "4");     // a real 16550A
    Entry("ttyS1", "link", "0");     // registered, but no chip answered
    Entry("ttyS2", "link");          // no type reported: kept
    Entry("tty0", "");               // virtual terminal
    Entry("ptmx", "");
    Entry("ttyUSB9", "dangling");    // adapter pulled while listing
    const auto ports = ListSerialPortsIn((root.path() / "class").string(), "/dev");
    EXPECT_EQ(Sorted(ports), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyUSB0"}));
}

TEST_F(PortListTest, KeepsTheSystemsEnumerationOrder) {
    // Each name gets a device and a nonzero type, so none is filtered out and only the order is
    // under test.
    for (const char* name : {"ttyUSB1", "ttyUSB0", "ttyACM3", "ttyS7"}) Entry(name, "dir", "4");
    std::vector<std::string> expected;
    // The expected order is read from the same directory with the same kind of iterator. It holds
    // because nothing changes the directory between the two passes; sorting in the listing would
    // break it.
    for (const auto& entry : fs::directory_iterator(root.path() / "class")) {
        expected.push_back("/dev/" + entry.path().filename().string());
    }
    EXPECT_EQ(ListSerialPortsIn((root.path() / "class").string(), "/dev"), expected);
}

TEST_F(PortListTest, MissingClassDirectoryMeansNoPorts) {
    // A missing directory is an ordinary empty result, not an exception.
    EXPECT_TRUE(ListSerialPortsIn((root.path() / "nothing").string(), "/dev").empty());
}

}  // namespace
}  // namespace tkr::platform
