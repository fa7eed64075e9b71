#include "win32/Boxes.h"

#include <commdlg.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop/FormLayout.h"
#include "win32/Screen.h"

namespace tkr::win32 {

namespace {

// The box being shown by the innermost ShowBox, found by the hook as it is
// activated. A box can open while another is up (a worker's call served in
// the first box's loop), so each call keeps its own.
struct PendingBox {
    HHOOK Hook = nullptr;
    HHOOK Keys = nullptr;
    HWND Box = nullptr;
    PendingBox* Outer = nullptr;
};
thread_local PendingBox* t_innermost = nullptr;

bool IsDialogClass(HWND window) {
    wchar_t name[16] = {};
    ::GetClassNameW(window, name, 16);
    return std::wstring(name) == L"#32770";
}

LRESULT CALLBACK RenameButtons(int code, WPARAM wParam, LPARAM lParam) {
    PendingBox* pending = t_innermost;
    if (pending != nullptr && code == HCBT_ACTIVATE && pending->Box == nullptr) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        if (IsDialogClass(window)) {
            pending->Box = window;
            // With their first letters as keys, as the system's own names have.
            ::SetDlgItemTextW(window, IDYES, Wide(std::string("&") + desktop::kYesCaption).c_str());
            ::SetDlgItemTextW(window, IDNO, Wide(std::string("&") + desktop::kNoCaption).c_str());
            ::SetDlgItemTextW(window, IDOK, Wide(desktop::kOkCaption).c_str());
        }
    }
    return ::CallNextHookEx(pending != nullptr ? pending->Hook : nullptr, code, wParam, lParam);
}

// Д and Н, whichever case: the system matches a button's "&" letter only in
// the case it was typed in under Wine, and a Russian keyboard types small
// letters. The box's own loop passes its messages here first.
LRESULT CALLBACK LetterKeys(int code, WPARAM wParam, LPARAM lParam) {
    PendingBox* pending = t_innermost;
    auto& message = *reinterpret_cast<MSG*>(lParam);
    if (pending != nullptr && pending->Box != nullptr && code == MSGF_DIALOGBOX && message.message == WM_CHAR &&
        (message.hwnd == pending->Box || ::IsChild(pending->Box, message.hwnd))) {
        const std::wstring yes = Wide(desktop::kYesCaption);
        const std::wstring no = Wide(desktop::kNoCaption);
        const auto upper = [](wchar_t letter) {
            return static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(::CharUpperW(reinterpret_cast<LPWSTR>(letter))));
        };
        const wchar_t typed = upper(static_cast<wchar_t>(message.wParam));
        for (const auto& [letter, button] : {std::pair{upper(yes[0]), IDYES}, std::pair{upper(no[0]), IDNO}}) {
            const HWND control = ::GetDlgItem(pending->Box, button);
            if (typed != letter || control == nullptr) continue;
            ::SendMessageW(pending->Box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
            return TRUE;
        }
    }
    return ::CallNextHookEx(pending != nullptr ? pending->Keys : nullptr, code, wParam, lParam);
}

UINT StyleOf(BoxKind kind) {
    switch (kind) {
        case BoxKind::Question: return MB_YESNO | MB_DEFBUTTON1;
        case BoxKind::Information: return MB_OK;
        case BoxKind::Error: return MB_OK | MB_ICONERROR;
    }
    return MB_OK;
}

}  // namespace

bool ShowBox(HWND owner, BoxKind kind, const std::string& caption, const std::string& text) {
    PendingBox pending;
    pending.Outer = t_innermost;
    pending.Hook = ::SetWindowsHookExW(WH_CBT, &RenameButtons, nullptr, ::GetCurrentThreadId());
    pending.Keys = ::SetWindowsHookExW(WH_MSGFILTER, &LetterKeys, nullptr, ::GetCurrentThreadId());
    t_innermost = &pending;
    const UINT style = StyleOf(kind) | (owner == nullptr ? MB_TASKMODAL : MB_APPLMODAL);
    const int answer = ::MessageBoxW(owner, Wide(text).c_str(), Wide(caption).c_str(), style);
    t_innermost = pending.Outer;
    if (pending.Hook != nullptr) ::UnhookWindowsHookEx(pending.Hook);
    if (pending.Keys != nullptr) ::UnhookWindowsHookEx(pending.Keys);
    return answer == IDYES;
}

std::optional<std::string> ChooseUpdateFile(HWND owner, const std::string& startAt) {
    std::wstring filter = Wide(desktop::kUpdateFileFilterName);
    filter += L'\0';
    filter += Wide(desktop::kUpdateFilePattern);
    filter += L'\0';
    const std::wstring title = Wide(desktop::kOpenDialogTitle);
    const std::wstring extension = Wide(desktop::kUpdateFileDefaultExtension);
    const std::wstring start = Wide(startAt);

    // Room for the longest path Windows allows.
    std::vector<wchar_t> file(32768, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::fill(file.begin(), file.end(), L'\0');
        // A start the dialog refuses (a name it finds invalid) opens it empty instead.
        if (attempt == 0 && start.size() < file.size()) std::copy(start.begin(), start.end(), file.begin());
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof(dialog);
        dialog.hwndOwner = owner;
        dialog.lpstrFilter = filter.c_str();
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = file.data();
        dialog.nMaxFile = static_cast<DWORD>(file.size());
        dialog.lpstrTitle = title.c_str();
        dialog.lpstrDefExt = extension.c_str();
        dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_ENABLESIZING |
                       OFN_NOCHANGEDIR;
        if (::GetOpenFileNameW(&dialog)) return Utf8(file.data());
        if (::CommDlgExtendedError() != FNERR_INVALIDFILENAME) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tkr::win32
