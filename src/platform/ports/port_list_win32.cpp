#include "ports/PortList.h"

#include <windows.h>
// After windows.h, which they need.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <map>

#include "os/Win32Text.h"

namespace tkr::platform {

namespace {

// The serial drivers list their ports under this key, one value per port:
// the value's name is the driver's device name, its text the port name
// (COM1, ...) that the device namespace knows.
std::vector<std::string> RegistryPortNames() {
    std::vector<std::string> ports;
    HKEY key = nullptr;
    // A machine that never had a serial port has no such key: no ports.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return ports;
    }
    DWORD nameChars = 0;
    DWORD dataBytes = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nameChars, &dataBytes,
                           nullptr, nullptr) != ERROR_SUCCESS) {
        nameChars = dataBytes = 256;
    }
    std::wstring name;
    std::wstring data;
    for (DWORD index = 0;;) {
        name.assign(nameChars + 1, L'\0');
        data.assign(dataBytes / sizeof(wchar_t) + 1, L'\0');
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = REG_NONE;
        const LSTATUS status = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                               reinterpret_cast<BYTE*>(data.data()), &dataLength);
        if (status == ERROR_MORE_DATA) {
            // A port came or grew since the key was measured: measure anew.
            nameChars = std::max<DWORD>(nameChars * 2, 256);
            dataBytes = std::max<DWORD>(dataBytes * 2, 256);
            continue;
        }
        // ERROR_NO_MORE_ITEMS ends the list; any other failure ends it too,
        // with the ports found so far.
        if (status != ERROR_SUCCESS) break;
        ++index;
        // Only a text value names a port that can be opened; an empty or
        // non-text one (a broken driver entry) is left out rather than
        // listed as a port that cannot be chosen.
        if (type != REG_SZ) continue;
        data.resize(dataLength / sizeof(wchar_t));
        data.resize(std::min(data.size(), data.find(L'\0')));
        if (!data.empty()) ports.push_back(WideToUtf8(data));
    }
    ::RegCloseKey(key);
    return ports;
}

// The "Ports (COM & LPT)" device setup class.
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string DeviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
    std::wstring text(256, L'\0');
    for (;;) {
        DWORD needed = 0;
        if (::SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr, reinterpret_cast<BYTE*>(text.data()),
                                                static_cast<DWORD>(text.size() * sizeof(wchar_t)), &needed)) {
            break;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed / sizeof(wchar_t) < text.size()) return {};
        text.assign(needed / sizeof(wchar_t) + 1, L'\0');
    }
    // A multi-string (hardware ids) ends its first entry at the first NUL,
    // the one worth showing: the most specific.
    text.resize(std::min(text.size(), text.find(L'\0')));
    return WideToUtf8(text);
}

std::string InstanceId(DEVINST instance) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    return WideToUtf8(id);
}

std::string RegistryText(HKEY key, const wchar_t* name) {
    wchar_t value[256] = {};
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    DWORD type = REG_NONE;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    return WideToUtf8(std::wstring(value, wcsnlen(value, bytes / sizeof(wchar_t))));
}

// What the device setup API knows of the present serial ports, by port name.
// A system without it, or a port it does not list, just goes undescribed.
std::map<std::string, PortInfo> SetupPortDetails() {
    std::map<std::string, PortInfo> details;
    const HDEVINFO devices = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE) return details;
    SP_DEVINFO_DATA device {};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE) continue;
        const std::string name = RegistryText(key, L"PortName");
        ::RegCloseKey(key);
        if (name.empty()) continue;
        PortInfo port;
        port.Name = name;
        port.Description = DeviceProperty(devices, device, SPDRP_FRIENDLYNAME);
        port.Product = DeviceProperty(devices, device, SPDRP_DEVICEDESC);
        port.Manufacturer = DeviceProperty(devices, device, SPDRP_MFG);
        port.Driver = DeviceProperty(devices, device, SPDRP_SERVICE);
        port.HardwareId = DeviceProperty(devices, device, SPDRP_HARDWAREID);
        // A vendor's bus driver (FTDIBUS) puts the USB id and serial number
        // into the port's own id; the class driver's ports have them on
        // their parent, the USB device.
        UsbIdentity usb = ParseDeviceInstanceId(InstanceId(device.DevInst));
        DEVINST parent = 0;
        if (usb.SerialNumber.empty() && ::CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS) {
            const UsbIdentity fromParent = ParseDeviceInstanceId(InstanceId(parent));
            if (!fromParent.UsbId.empty()) usb = fromParent;
        }
        port.UsbId = usb.UsbId;
        port.SerialNumber = usb.SerialNumber;
        if (port.Description.empty()) port.Description = PortDescription(port);
        details.emplace(name, std::move(port));
    }
    ::SetupDiDestroyDeviceInfoList(devices);
    return details;
}

}  // namespace

// The registry's list decides which ports there are and their order; the
// setup API only describes them.
std::vector<PortInfo> DescribeSerialPorts() {
    const auto details = SetupPortDetails();
    std::vector<PortInfo> ports;
    for (auto& name : RegistryPortNames()) {
        const auto found = details.find(name);
        if (found != details.end()) {
            ports.push_back(found->second);
        } else {
            PortInfo port;
            port.Name = std::move(name);
            ports.push_back(std::move(port));
        }
    }
    return ports;
}

}  // namespace tkr::platform
