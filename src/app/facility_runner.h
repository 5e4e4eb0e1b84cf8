#pragma once

// Carries out a facility call the bridge has checked (bridge.h), the same way on every shell:
// what each facility answers, which ones answer before they act, and which ones wait until the
// web view's event handler has returned. A shell implements the window operations themselves.

#include <functional>
#include <optional>
#include <string>

#include "app/dispatch.h"
#include "app/facilities.h"

namespace velkari::app {

// Takes the call's outcome once; the page's call waits until then.
using FacilityAnswer = std::move_only_function<void(const Outcome&)>;

class FacilityHost {
public:
    virtual ~FacilityHost() = default;

    // Hands the address to the system's default handler; the error text when it could not.
    virtual std::optional<std::string> open_url(const std::string& url) = 0;
    // Show the dialog and answer with the JSON text of the chosen paths, null when cancelled.
    virtual void open_dialog(const OpenDialogOptions& options, FacilityAnswer answer) = 0;
    virtual void save_dialog(const SaveDialogOptions& options, FacilityAnswer answer) = 0;
    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    // Closes the window the way the user's close does: the page may finish its work first.
    virtual void close() = 0;
    virtual void request_attention(bool on) = 0;
    // Paints the window and the web view's background in the colour at once, and keeps it for
    // the next start.
    virtual void set_background(Rgb colour) = 0;
    // Moves the window with the pointer, if the button that started the drag is still down.
    virtual void start_drag() = 0;
    // Runs the task once the web view's current event handler has returned. Dialogs, the move
    // loop and the default handler's launch run message loops of their own, and a web view may
    // not be re-entered from inside its own event; a shell whose toolkit allows it runs the task
    // at once.
    virtual void defer(std::move_only_function<void()> task) = 0;
};

void run_facility(const FacilityRequest& request, FacilityHost& host, FacilityAnswer answer);

}
