/*
 * Checks that one port list renders as an aligned text table and as JSON, with a field the port
 * lacks shown as a dash in the first and as null in the second.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/PortTable.h"

namespace tkr::cli {
namespace {

std::vector<platform::PortInfo> TwoPorts() {
    platform::PortInfo adapter;
    adapter.Name = "/dev/ttyUSB0";
    adapter.Description = "Преобразователь USB (ftdi_sio)";  // device strings may be any UTF-8
    adapter.Driver = "ftdi_sio";
    adapter.UsbId = "0403:6001";
    adapter.SerialNumber = "A50285BI";
    adapter.StableName = "/dev/serial/by-id/usb-FTDI-if00-port0";
    // Only the name is set here, so the other fields keep their defaults and must come out as
    // unknown.
    platform::PortInfo uart;
    uart.Name = "/dev/ttyS0";
    return {adapter, uart};
}

TEST(PortTable, LinesUpColumnsByCharactersAndMarksTheUnknown) {
    // The description is 30 characters but 45 bytes in UTF-8; its column is 30 plus two spaces, so
    // padding by bytes would break this text.
    EXPECT_EQ(PortTableText(TwoPorts()),
              "port          description                     usb id     serial number  stable name\n"
              "/dev/ttyUSB0  Преобразователь USB (ftdi_sio)  0403:6001  A50285BI       /dev/serial/by-id/usb-FTDI-if00-port0\n"
              "/dev/ttyS0    -                               -          -              -\n");
    // With no ports, the header alone sets the widths.
    EXPECT_EQ(PortTableText({}), "port  description  usb id  serial number  stable name\n");
}

TEST(PortTable, JsonHasTheSameFieldsWithNullForTheUnknown) {
    const nlohmann::json json = PortsJson(TwoPorts());
    ASSERT_EQ(json["ports"].size(), 2u);
    const auto& adapter = json["ports"][0];
    EXPECT_EQ(adapter["name"], "/dev/ttyUSB0");
    EXPECT_EQ(adapter["description"], "Преобразователь USB (ftdi_sio)");
    EXPECT_EQ(adapter["usb_id"], "0403:6001");
    EXPECT_EQ(adapter["serial_number"], "A50285BI");
    EXPECT_EQ(adapter["stable_name"], "/dev/serial/by-id/usb-FTDI-if00-port0");
    EXPECT_EQ(adapter["driver"], "ftdi_sio");
    const auto& uart = json["ports"][1];
    EXPECT_EQ(uart["name"], "/dev/ttyS0");
    for (const char* key : {"description", "usb_id", "serial_number", "stable_name", "driver", "hardware_id"}) {
        // The key must be present: operator[] on a const json inserts nothing.
        EXPECT_TRUE(uart[key].is_null()) << key;
    }
    // An empty list stays an array, not null.
    EXPECT_EQ(PortsJson({}), nlohmann::json::parse(R"({"ports": []})"));
}

}  // namespace
}  // namespace tkr::cli
