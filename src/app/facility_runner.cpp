#include "app/facility_runner.h"

#include <utility>

namespace velkari::app {

namespace {

const Outcome k_done = std::string("null");

}

void run_facility(const FacilityRequest& request, FacilityHost& host, FacilityAnswer answer)
{
    switch (request.kind) {
    case FacilityKind::OpenUrl:
        host.defer([&host, url = request.url, answer = std::move(answer)]() mutable {
            if (auto error = host.open_url(url))
                return answer(std::unexpected(*error));
            answer(k_done);
        });
        return;
    case FacilityKind::OpenDialog:
        host.defer(
            [&host, options = request.dialog, answer = std::move(answer)]() mutable { host.open_dialog(options, std::move(answer)); });
        return;
    case FacilityKind::SaveDialog:
        host.defer([&host, options = request.save, answer = std::move(answer)]() mutable { host.save_dialog(options, std::move(answer)); });
        return;
    case FacilityKind::WindowMinimize: host.minimize(); return answer(k_done);
    case FacilityKind::WindowToggleMaximize: host.toggle_maximize(); return answer(k_done);
    case FacilityKind::WindowRequestAttention: host.request_attention(request.attention); return answer(k_done);
    case FacilityKind::WindowBackground: host.set_background(request.background); return answer(k_done);
    // These two answer first: closing soon destroys the view whose page waits for the reply, and
    // the move loop holds the thread for as long as the user drags.
    case FacilityKind::WindowClose:
        answer(k_done);
        host.defer([&host] { host.close(); });
        return;
    case FacilityKind::WindowStartDrag:
        answer(k_done);
        host.defer([&host] { host.start_drag(); });
        return;
    }
}

}
