#include "app/drag_drop.h"

#include <utility>

#include "app/dispatch.h"

namespace velkari::app {

std::optional<DragDropEvent> DragTracker::motion()
{
    m_leave_pending = false;
    if (m_inside)
        return std::nullopt;
    m_inside = true;
    return DragDropEvent { DragDropType::Enter, m_paths };
}

void DragTracker::paths(std::vector<std::string> paths) { m_paths = std::move(paths); }

void DragTracker::leave()
{
    if (m_inside)
        m_leave_pending = true;
}

std::optional<DragDropEvent> DragTracker::settle()
{
    if (!m_leave_pending)
        return std::nullopt;
    m_leave_pending = false;
    m_inside = false;
    m_paths.clear();
    return DragDropEvent { DragDropType::Leave, {} };
}

std::optional<DragDropEvent> DragTracker::drop()
{
    const bool was_inside = m_inside || m_leave_pending;
    m_inside = false;
    m_leave_pending = false;
    if (!was_inside)
        return std::nullopt;
    return DragDropEvent { DragDropType::Drop, std::exchange(m_paths, {}) };
}

std::string drag_drop_script(const DragDropEvent& event)
{
    Json detail = Json::object();
    detail["type"] = event.type == DragDropType::Enter ? "enter" : event.type == DragDropType::Leave ? "leave" : "drop";
    detail["paths"] = event.paths;
    return "window.dispatchEvent(new CustomEvent(\"velkari:drag-drop\", { detail: " + serialise(detail) + " }));";
}

}
