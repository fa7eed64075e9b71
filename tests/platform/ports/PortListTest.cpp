/*
 * Checks how serial ports are listed and described, without touching the machine's own ports. The
 * listing tests build a throwaway tree of directories, attribute files and symlinks, pass its two
 * roots to DescribeSerialPortsIn and compare the returned PortInfo entries. The tree must be
 * complete before that call, since the listing reads it from disk. The last two tests need no
 * tree: they feed tables of values straight to PortDescription and ParseDeviceInstanceId.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ports/PortList.h"
#include "support/TempDir.h"

namespace tkr::platform {
namespace {

namespace fs = std::filesystem;

// A fake /sys and /dev laid out as Linux lays them out.
class FakeSystem {
public:
    FakeSystem() {
        fs::create_directories(sys() / "class" / "tty");
        fs::create_directories(dev());
    }

    fs::path sys() const { return root.path() / "sys"; }
    fs::path dev() const { return root.path() / "dev"; }
    SystemRoots Roots() const { return {sys().string(), dev().string()}; }

    // A class entry whose device link points at `device` (relative to
    // sys/devices); an empty `device` makes an entry without one.
    void Tty(const std::string& name, const std::string& device, const std::string& uartType = "") {
        // The directory name is the port's name: the tests expect it back as dev/<name>, although
        // no such node is ever created under dev.
        const auto dir = sys() / "class" / "tty" / name;
        fs::create_directories(dir);
        if (!device.empty()) {
            fs::create_directories(sys() / "devices" / device);
            fs::create_directory_symlink(sys() / "devices" / device, dir / "device");
        }
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // any listing. Without a uartType there is no type file at all, which is a different case
        // from a file holding "0".
        if (!uartType.empty()) std::ofstream(dir / "type") << uartType << "\n";
    }

    // Binds a device to a driver through its "driver" link, whose last path component is the
    // driver's name. The device directory is made if needed, so this may come before or after
    // Attributes and Tty; a second call for the same device throws, because the link already
    // exists.
    void Driver(const std::string& device, const std::string& bus, const std::string& driver) {
        const auto target = sys() / "bus" / bus / "drivers" / driver;
        fs::create_directories(target);
        fs::create_directories(sys() / "devices" / device);
        // sysfs links are relative; resolving them must not depend on that.
        fs::create_directory_symlink(fs::relative(target, sys() / "devices" / device), sys() / "devices" / device / "driver");
    }

    void Attributes(const std::string& device, std::initializer_list<std::pair<const char*, const char*>> values) {
        fs::create_directories(sys() / "devices" / device);
        for (const auto& [name, value] : values) std::ofstream(sys() / "devices" / device / name) << value << "\n";
    }

    // The target is stored as given and need not exist. A relative one counts from
    // dev/serial/by-id, so "../../ttyUSB0" means dev/ttyUSB0.
    void ById(const std::string& link, const fs::path& target) {
        fs::create_directories(dev() / "serial" / "by-id");
        fs::create_symlink(target, dev() / "serial" / "by-id" / link);
    }

    test::TempDir root;
};

const char* const kUsbDevice = "pci0000:00/0000:00:14.0/usb1/1-2";
const char* const kAcmDevice = "pci0000:00/0000:00:14.0/usb1/1-3";

// GoogleTest makes a new fixture for each test, so each starts with an empty tree and adds only
// what it needs.
class PortListTest : public ::testing::Test {
protected:
    // An FTDI adapter, a CDC-ACM board without a serial number, a built-in
    // 16550A behind the serial-base devices of Linux 6.2 and later, and the
    // entries that are not ports.
    void BuildMachine() {
        // The USB attributes sit on the device directory, two levels above the one ttyUSB0 links
        // to, so the listing has to climb parent directories to find them.
        system.Attributes(kUsbDevice, {{"idVendor", "0403"},
                                       {"idProduct", "6001"},
                                       {"manufacturer", "FTDI"},
                                       {"product", "FT232R USB UART"},
                                       {"serial", "A50285BI"}});
        system.Driver(kUsbDevice, "usb", "usb");
        // The port's own driver is ftdi_sio while its USB ancestor is bound to "usb"; the expected
        // answer is the nearer one.
        system.Driver(std::string(kUsbDevice) + "/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        system.Tty("ttyUSB0", std::string(kUsbDevice) + "/1-2:1.0/ttyUSB0");
        system.ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");

        // With no manufacturer or serial file, the description has to start at the product and the
        // serial number stays empty.
        system.Attributes(kAcmDevice, {{"idVendor", "2e8a"}, {"idProduct", "000a"}, {"product", "Board CDC"}});
        system.Driver(std::string(kAcmDevice) + "/1-3:1.0", "usb", "cdc_acm");
        system.Tty("ttyACM0", std::string(kAcmDevice) + "/1-3:1.0");
        // An absolute target, where the adapter above has a relative one: both forms must lead to
        // the port's name.
        system.ById("usb-Board_CDC-if00", system.dev() / "ttyACM0");

        // Three nested devices each have a driver. The two nearest the port, "port" and "ctrl",
        // are on the serial-base bus and must be passed over to reach "serial" on pnp.
        system.Driver("pnp0/00:00", "pnp", "serial");
        system.Driver("pnp0/00:00/00:00:0", "serial-base", "ctrl");
        system.Driver("pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
        // Type 4 is what the expected "16550A UART" comes from; type 0 on the next entry keeps
        // that one out of the list.
        system.Tty("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", "4");
        system.Tty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1", "0");  // no chip answered
        system.Tty("ttyS2", "platform/serial8250/serial8250:0/serial8250:0.2");       // no type: kept
        system.Tty("tty0", "");  // virtual terminal
        system.Tty("ptmx", "");
        // Adapter pulled while listing.
        system.Tty("ttyUSB9", "");
        // The target is never created, so the link dangles. The Tty call above passed no device,
        // which leaves the name "device" free for it.
        fs::create_directory_symlink(system.root.path() / "gone", system.sys() / "class" / "tty" / "ttyUSB9" / "device");
        // A by-id link of some other tree names no port here.
        system.ById("usb-Other-if00", system.root.path() / "elsewhere" / "ttyS0");
    }

    FakeSystem system;
};

// One port as it should be listed. An empty string means the field must come back empty, not that
// it goes unchecked.
struct Expected {
    const char* tty;
    const char* description;
    const char* driver;
    const char* usbId;
    const char* serialNumber;
    const char* stableName;  // under dev/serial/by-id
};

TEST_F(PortListTest, DescribesEachKindOfPort) {
    BuildMachine();
    const auto ports = DescribeSerialPortsIn(system.Roots());
    const Expected cases[] = {
        {"ttyUSB0", "FTDI FT232R USB UART (ftdi_sio)", "ftdi_sio", "0403:6001", "A50285BI",
         "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        {"ttyACM0", "Board CDC (cdc_acm)", "cdc_acm", "2e8a:000a", "", "usb-Board_CDC-if00"},
        {"ttyS0", "16550A UART (serial)", "serial", "", "", ""},
        {"ttyS2", "", "", "", "", ""},
    };
    // The count is what proves the unwanted entries absent: with exactly four ports and each of
    // the four names found below, there is no room for ttyS1, tty0, ptmx or ttyUSB9.
    ASSERT_EQ(ports.size(), std::size(cases));
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.tty);
        const auto name = (system.dev() / expected.tty).string();
        // Looked up by name because directory order is unspecified.
        const auto port = std::find_if(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.Name == name; });
        ASSERT_NE(port, ports.end());
        EXPECT_EQ(port->Description, expected.description);
        EXPECT_EQ(port->Driver, expected.driver);
        EXPECT_EQ(port->UsbId, expected.usbId);
        EXPECT_EQ(port->SerialNumber, expected.serialNumber);
        // An empty stableName must compare with an empty string, not with the path of the by-id
        // directory itself.
        const std::string stable = *expected.stableName ? (system.dev() / "serial" / "by-id" / expected.stableName).string() : "";
        EXPECT_EQ(port->StableName, stable);
    }
}

TEST_F(PortListTest, KeepsTheSystemsEnumerationOrder) {
    // Created out of alphabetical order, and each with a type other than 0 so that none is
    // dropped.
    for (const char* name : {"ttyUSB1", "ttyUSB0", "ttyACM3", "ttyS7"}) {
        system.Tty(name, std::string("platform/") + name, "4");
    }
    std::vector<std::string> expected;
    // The expected order is read from the directory itself, as it differs between file systems.
    // Nothing changes the directory between this pass and the listing's own, so a sorted result
    // passes only if the two orders happen to agree.
    for (const auto& entry : fs::directory_iterator(system.sys() / "class" / "tty")) {
        expected.push_back((system.dev() / entry.path().filename()).string());
    }
    std::vector<std::string> names;
    for (const auto& port : DescribeSerialPortsIn(system.Roots())) names.push_back(port.Name);
    EXPECT_EQ(names, expected);
}

TEST_F(PortListTest, MissingTreesMeanNoPortsOrNoStableNames) {
    // First the sys root is missing, then only the dev root: the former gives an empty list, the
    // latter still gives the port, just without a stable name.
    EXPECT_TRUE(DescribeSerialPortsIn({(system.root.path() / "nothing").string(), system.dev().string()}).empty());
    system.Tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0");
    const auto ports = DescribeSerialPortsIn({system.sys().string(), (system.root.path() / "nodev").string()});
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].StableName, "");
}

// Fills only the fields the description is made from; the others keep their defaults.
PortInfo Adapter(const char* driver, const char* manufacturer, const char* product, const char* usbId) {
    PortInfo port;
    port.Driver = driver;
    port.Manufacturer = manufacturer;
    port.Product = product;
    port.UsbId = usbId;
    return port;
}

TEST(PortDescription, JoinsWhatIsKnown) {
    struct Case {
        PortInfo port;
        const char* description;
    } cases[] = {
        {Adapter("ch341", "QinHeng", "USB Serial", "1a86:7523"), "QinHeng USB Serial (ch341)"},
        {Adapter("cp210x", "Silicon Labs", "Silicon Labs CP2102 Bridge", "10c4:ea60"),
         "Silicon Labs CP2102 Bridge (cp210x)"},
        {Adapter("pl2303", "", "", "067b:2303"), "USB serial adapter (pl2303)"},
        {Adapter("serial", "", "", ""), "serial"},
        {Adapter("", "", "", ""), ""},
    };
    // A product that already begins with the manufacturer is not prefixed again: "Silicon Labs
    // CP2102 Bridge" stays as it is. With no names, a USB id gives "USB serial adapter (pl2303)",
    // while without an id the driver stands alone.
    for (const auto& c : cases) EXPECT_EQ(PortDescription(c.port), c.description);
}

TEST(DeviceInstanceId, GivesTheUsbIdAndARealSerialNumber) {
    struct Case {
        const char* id;
        const char* usbId;
        const char* serialNumber;
    } cases[] = {
        {"USB\\VID_10C4&PID_EA60\\0001", "10c4:ea60", "0001"},
        {"USB\\VID_1A86&PID_7523\\5&2C1F3B4&0&2", "1a86:7523", ""},  // no serial: the system made one up
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "0403:6001", "A50285BI"},
        {"USB\\VID_2E8A&PID_000A&MI_00\\6&1234&0&0000", "2e8a:000a", ""},
        {"ACPI\\PNP0501\\1", "", ""},
        {"USB\\VID_12&PID_34\\X", "", ""},
        {"", "", ""},
    };
    // Ids come out as lower-case vid:pid, from either the "&" or the "+" form. A last part
    // containing "&", such as 5&2C1F3B4&0&2, yields no serial number. In the FTDIBUS form the
    // serial sits in the middle part and loses its final letter: A50285BIA becomes A50285BI.
    // Two-digit ids like VID_12 give nothing, not even the serial.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const UsbIdentity identity = ParseDeviceInstanceId(c.id);
        EXPECT_EQ(identity.UsbId, c.usbId);
        EXPECT_EQ(identity.SerialNumber, c.serialNumber);
    }
}

}  // namespace
}  // namespace tkr::platform
