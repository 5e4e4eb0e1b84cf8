#pragma once

// The "velkari" message handler lives in a script world of its own, in which only the top frame
// runs code, so that no sub-frame can reach the host (app/page_scripts.cpp has the two halves of
// the page's side and says why).

namespace velkari::platform {

inline constexpr const char* k_bridge_world = "velkari-bridge";

}
