// The open and save dialogs, shown modal to the window once WebView2's event handler has
// returned (app/facility_runner defers them). What the user chooses is granted to the page.

#include <windows.h>

#include <shobjidl.h>

#include "platform/windows/windows_shell.h"

namespace velkari::platform {

void WindowsShell::save_dialog(const app::SaveDialogOptions& options, app::FacilityAnswer answer) { answer(show_save_dialog(options)); }

app::Outcome WindowsShell::show_save_dialog(const app::SaveDialogOptions& options)
{
    com::Ptr<IFileSaveDialog> dialog;
    HRESULT result = CoCreateInstance(
        CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog, reinterpret_cast<void**>(dialog.put()));
    if (FAILED(result))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    FILEOPENDIALOGOPTIONS flags = 0;
    dialog->GetOptions(&flags);
    // Replacing a file the user did not mean to lose is asked about before the dialog answers.
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_OVERWRITEPROMPT;
    dialog->SetOptions(flags);
    if (options.title) {
        const std::wstring title = wide_from_utf8(*options.title);
        dialog->SetTitle(title.c_str());
    }
    if (options.default_name) {
        const std::wstring name = wide_from_utf8(*options.default_name);
        dialog->SetFileName(name.c_str());
    }
    result = dialog->Show(m_window);
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return std::string("null");
    if (FAILED(result))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    com::Ptr<IShellItem> item;
    if (FAILED(result = dialog->GetResult(item.put())))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    LPWSTR path = nullptr;
    if (FAILED(result = item->GetDisplayName(SIGDN_FILESYSPATH, &path)))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    const std::string chosen = utf8_from_wide(path);
    CoTaskMemFree(path);
    // The user chose this path to save to, so the page may write it, once.
    if (m_context->grant_save)
        m_context->grant_save(chosen);
    return app::serialise(app::Json(chosen));
}

void WindowsShell::open_dialog(const app::OpenDialogOptions& options, app::FacilityAnswer answer) { answer(show_open_dialog(options)); }

app::Outcome WindowsShell::show_open_dialog(const app::OpenDialogOptions& options)
{
    com::Ptr<IFileOpenDialog> dialog;
    HRESULT result = CoCreateInstance(
        CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()));
    if (FAILED(result))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    FILEOPENDIALOGOPTIONS flags = 0;
    dialog->GetOptions(&flags);
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    if (options.directory)
        flags |= FOS_PICKFOLDERS;
    else
        flags |= FOS_FILEMUSTEXIST;
    if (options.multiple)
        flags |= FOS_ALLOWMULTISELECT;
    dialog->SetOptions(flags);
    if (options.title) {
        const std::wstring title = wide_from_utf8(*options.title);
        dialog->SetTitle(title.c_str());
    }
    result = dialog->Show(m_window);
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return std::string("null");
    if (FAILED(result))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));

    com::Ptr<IShellItemArray> items;
    if (FAILED(result = dialog->GetResults(items.put())))
        return std::unexpected("Failed to open the dialog: " + hresult_text(result));
    DWORD count = 0;
    items->GetCount(&count);
    app::Json paths = app::Json::array();
    for (DWORD i = 0; i < count; ++i) {
        com::Ptr<IShellItem> item;
        if (FAILED(items->GetItemAt(i, item.put())))
            continue;
        LPWSTR path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            const std::string chosen = utf8_from_wide(path);
            CoTaskMemFree(path);
            // The user chose these files, so the page may read them; a chosen folder is a
            // project folder, which the host never reads.
            if (!options.directory && m_context->grant_file)
                m_context->grant_file(chosen);
            paths.push_back(chosen);
        }
    }
    return app::serialise(paths);
}

}
