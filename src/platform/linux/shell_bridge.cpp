// The "velkari" script message handler: a message from the page becomes JSON text for the
// portable bridge, whose answer goes back as text, and the facilities the bridge routes here
// (links, the file dialogs, the window's buttons; app/facility_runner.h runs them) act on GTK.

#include <memory>
#include <vector>

#include "platform/linux/linux_shell.h"
#include "platform/linux/os_linux.h"

namespace velkari::platform {

void LinuxShell::answer(PendingReply pending, const app::Outcome& outcome)
{
    if (outcome) {
        // The page gets the JSON text itself and parses it there. Built into a JS value here,
        // an object would reach the page with its fields in reverse order, and a large result
        // would be parsed in this process only to be taken apart again for the trip.
        // The bytes are lent, not copied: the string is made from them before this call
        // returns, and of the ways to make one this is several times faster on long text
        // than jsc_value_new_string.
        const glib::Bytes text(g_bytes_new_static(outcome->data(), outcome->size()));
        const glib::Object<JSCValue> value(jsc_value_new_string_from_bytes(pending.js.get(), text.get()));
        webkit_script_message_reply_return_value(pending.reply.get(), value.get());
    } else {
        webkit_script_message_reply_return_error_message(pending.reply.get(), outcome.error().c_str());
    }
}

void LinuxShell::on_message(JSCValue* message, WebKitScriptMessageReply* reply)
{
    PendingReply pending;
    pending.reply.reset(webkit_script_message_reply_ref(reply));
    pending.js.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));

    // The message carries no frame or origin. Only the top frame can reach the handler
    // (bridge_world.h), so the answer depends on the page the main frame shows; sub-frames of
    // other origins are never allowed to load at all (decide_policy).
    const char* page = webkit_web_view_get_uri(m_view);
    const glib::Text text(jsc_value_to_json(message, 0));
    auto route = app::route_message({ .app_origin = m_context->config.app_origin, .facilities = m_groups, .commands = m_handler },
        { .page_url = page ? page : "", .frame = app::Frame::Main }, text ? text.get() : "");
    if (auto* request = std::get_if<app::FacilityRequest>(&route)) {
        app::run_facility(*request, *this,
            [this, pending = std::move(pending)](const app::Outcome& outcome) mutable { answer(std::move(pending), outcome); });
        return;
    }
    if (auto* work = std::get_if<app::DeferredWork>(&route))
        return run_later(std::move(*work), std::move(pending));
    answer(std::move(pending), std::get<app::Outcome>(route));
}

void LinuxShell::run_later(app::DeferredWork work, PendingReply pending)
{
    // WebKit lets the reply wait: the page's promise stays open while the worker reads, and the
    // window goes on drawing and answering other calls meanwhile.
    auto waiting = std::make_shared<PendingReply>(std::move(pending));
    m_work.run(std::move(work), [this, waiting](app::Outcome outcome) { answer_large(std::move(*waiting), std::move(outcome)); });
}

void LinuxShell::answer_large(PendingReply pending, app::Outcome outcome)
{
    if (!outcome || outcome->size() < app::AnswerStore::k_threshold)
        return answer(std::move(pending), outcome);
    // The reply names where the answer waits, and the page fetches it from there: WebKit then
    // reads it out of the one copy kept in the store a little at a time, instead of turning it
    // into a script value and a message in one piece on this thread. The marker cannot be taken
    // for an answer, as every answer is JSON text and this is not.
    answer(std::move(pending), "stream:" + m_answers.put(std::move(*outcome)));
}

void LinuxShell::minimize() { gtk_window_iconify(GTK_WINDOW(m_window)); }

void LinuxShell::toggle_maximize()
{
    if (gtk_window_is_maximized(GTK_WINDOW(m_window)))
        gtk_window_unmaximize(GTK_WINDOW(m_window));
    else
        gtk_window_maximize(GTK_WINDOW(m_window));
}

void LinuxShell::request_attention(bool on) { gtk_window_set_urgency_hint(GTK_WINDOW(m_window), on); }

void LinuxShell::set_background(app::Rgb colour)
{
    // The page reports its colour at every start; only a change is written to disk.
    const bool changed = colour != m_background;
    paint_background(colour);
    if (changed && m_context->keep_background)
        m_context->keep_background(colour);
}

// GTK's signal handlers may show dialogs and start moves themselves: its dialogs are
// asynchronous and a move is handed to the window manager.
void LinuxShell::defer(std::move_only_function<void()> task) { task(); }

std::optional<std::string> LinuxShell::open_url(const std::string& url)
{
    // An argv, never a shell: the address reaches the launcher as one argument whatever it holds.
    const glib::Text launcher(g_find_program_in_path("xdg-open"));
    if (!launcher)
        return "Failed to open " + url + ": xdg-open was not found";
    char* argv[] = { launcher.get(), const_cast<char*>(url.c_str()), nullptr };
    std::vector<char*> environment = child_environment();
    glib::Error error;
    // Without DO_NOT_REAP_CHILD, GLib detaches the launcher so that no zombie is left behind.
    if (!g_spawn_async(nullptr, argv, environment.data(), G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, nullptr, glib::out(error)))
        return "Failed to open " + url + ": " + error->message;
    return std::nullopt;
}

namespace {

void free_file_names(GSList* names) { g_slist_free_full(names, g_free); }
using FileNames = glib::Owned<GSList, free_file_names>;

}

void LinuxShell::open_dialog(const app::OpenDialogOptions& options, app::FacilityAnswer answer)
{
    const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = options.title ? options.title->c_str() : (options.directory ? "Open Folder" : "Open");

    // The dialog and the waiting answer live until the user answers; the response handler owns
    // both and releases them when it returns.
    struct State {
        LinuxShell* shell;
        app::FacilityAnswer answer;
        glib::Object<GtkFileChooserNative> dialog;
    };
    auto state = std::make_unique<State>(State { .shell = this, .answer = std::move(answer), .dialog = nullptr });
    state->dialog.reset(gtk_file_chooser_native_new(title, GTK_WINDOW(m_window), action, "_Open", "_Cancel"));
    GtkFileChooserNative* dialog = state->dialog.get();
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        const std::unique_ptr<State> state(static_cast<State*>(data));
        app::Json result = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            result = app::Json::array();
            const FileNames names(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
            const bool files = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_OPEN;
            for (GSList* item = names.get(); item; item = item->next) {
                const char* name = static_cast<char*>(item->data);
                // The user chose these files, so the page may read them; a chosen folder is a
                // project folder, which the host never reads.
                if (files && state->shell->m_context->grant_file)
                    state->shell->m_context->grant_file(name);
                result.push_back(name);
            }
        }
        state->answer(app::serialise(result));
    }),
        state.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void LinuxShell::save_dialog(const app::SaveDialogOptions& options, app::FacilityAnswer answer)
{
    struct State {
        LinuxShell* shell;
        app::FacilityAnswer answer;
        glib::Object<GtkFileChooserNative> dialog;
    };
    auto state = std::make_unique<State>(State { .shell = this, .answer = std::move(answer), .dialog = nullptr });
    const char* title = options.title ? options.title->c_str() : "Save";
    state->dialog.reset(gtk_file_chooser_native_new(title, GTK_WINDOW(m_window), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
    GtkFileChooserNative* dialog = state->dialog.get();
    // Replacing a file the user did not mean to lose is asked about before the dialog answers.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    if (options.default_name)
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), options.default_name->c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        const std::unique_ptr<State> state(static_cast<State*>(data));
        app::Json result = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            const glib::Text name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
            if (name) {
                // The user chose this path to save to, so the page may write it, once.
                if (state->shell->m_context->grant_save)
                    state->shell->m_context->grant_save(name.get());
                result = name.get();
            }
        }
        state->answer(app::serialise(result));
    }),
        state.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}
