#pragma once

// Turns the toolkit's drag signals into the page's three drag-and-drop events. Toolkits report
// "leave" right before a drop as well, so a leave is held back until the caller knows no drop
// followed it; the page then sees enter, (leave | drop) and never a leave just before a drop.

#include <optional>
#include <string>
#include <vector>

namespace velkari::app {

enum class DragDropType { Enter, Leave, Drop };

struct DragDropEvent {
    DragDropType type;
    std::vector<std::string> paths;

    bool operator==(const DragDropEvent&) const = default;
};

class DragTracker {
public:
    // Pointer movement over the window; the first one of a drag is its enter.
    std::optional<DragDropEvent> motion();
    // The dragged files' paths, whenever the toolkit hands them over.
    void paths(std::vector<std::string> paths);
    // The pointer left, or a drop is about to follow; call settle() a moment later.
    void leave();
    std::optional<DragDropEvent> settle();
    std::optional<DragDropEvent> drop();

private:
    bool m_inside = false;
    bool m_leave_pending = false;
    std::vector<std::string> m_paths;
};

// The script that hands one event to the page as a "velkari:drag-drop" CustomEvent.
std::string drag_drop_script(const DragDropEvent& event);

}
