/*
 * Keeps a one-entry accelerator table as a property of the window, where the message loop's
 * translate call finds it without needing the WindowKeys object.
 */
#include "win32/WindowKeys.h"

namespace tkr::win32 {

namespace {

constexpr const wchar_t* kKeysProperty = L"TkrWindowKeys";

}  // namespace

WindowKeys::WindowKeys(HWND window, int command) : window_(window) {
    ACCEL key{};
    key.fVirt = FVIRTKEY | FCONTROL;
    key.key = 'O';
    key.cmd = static_cast<WORD>(command);
    keys_ = ::CreateAcceleratorTableW(&key, 1);
    if (keys_ != nullptr) ::SetPropW(window_, kKeysProperty, keys_);
}

WindowKeys::~WindowKeys() {
    // The property goes before the table is destroyed, so that no lookup finds a dead handle.
    if (::IsWindow(window_)) ::RemovePropW(window_, kKeysProperty);
    if (keys_ != nullptr) ::DestroyAcceleratorTable(keys_);
}

bool TranslateWindowKeys(HWND root, MSG& message) {
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
    const auto keys = static_cast<HACCEL>(::GetPropW(root, kKeysProperty));
    return keys != nullptr && ::TranslateAcceleratorW(root, keys, &message) != 0;
}

}  // namespace tkr::win32
