// Files dragged onto the window. The page's drag report (app/page_scripts) tells the host about
// the drag and hands a drop's files over as extra message objects; their paths go to the UI as
// "velkari:drag-drop" events, as on every platform.

#include <windows.h>

#include "app/drag_drop.h"
#include "platform/windows/windows_shell.h"

namespace velkari::platform {

using namespace webview2;

namespace {

// Paths of the files a drop handed over, in the order the page listed them.
std::vector<std::string> dropped_paths(ICoreWebView2WebMessageReceivedEventArgs* args)
{
    std::vector<std::string> paths;
    com::Ptr<ICoreWebView2WebMessageReceivedEventArgs2> with_objects;
    if (FAILED(args->QueryInterface(k_iid_web_message_received_args2, reinterpret_cast<void**>(with_objects.put()))) || !with_objects)
        return paths;
    com::Ptr<ICoreWebView2ObjectCollectionView> objects;
    if (FAILED(with_objects->get_AdditionalObjects(objects.put())) || !objects)
        return paths;
    UINT32 count = 0;
    objects->get_Count(&count);
    for (UINT32 i = 0; i < count; ++i) {
        com::Ptr<IUnknown> object;
        com::Ptr<ICoreWebView2File> file;
        if (FAILED(objects->GetValueAtIndex(i, object.put())) || !object
            || FAILED(object->QueryInterface(k_iid_file, reinterpret_cast<void**>(file.put()))) || !file)
            continue;
        CoText path;
        if (SUCCEEDED(file->get_Path(&path.text)) && path.text && *path.text)
            paths.push_back(path.utf8());
    }
    return paths;
}

}

void WindowsShell::on_drag_drop(const std::string& type, ICoreWebView2WebMessageReceivedEventArgs* args)
{
    app::DragDropEvent event { app::DragDropType::Enter, {} };
    if (type == "leave")
        event.type = app::DragDropType::Leave;
    else if (type == "drop") {
        // A drop whose files have no paths (anything but files from disk) ends the drag instead,
        // so the UI's drop area does not stay open.
        event.paths = dropped_paths(args);
        event.type = event.paths.empty() ? app::DragDropType::Leave : app::DragDropType::Drop;
        // Dropped files are the user's choice, so the page may read them.
        if (m_context->grant_file) {
            for (const auto& path : event.paths)
                m_context->grant_file(path);
        }
    } else if (type != "enter")
        return;
    const std::wstring script = wide_from_utf8(app::drag_drop_script(event));
    m_web_view->ExecuteScript(script.c_str(), nullptr);
}

}
