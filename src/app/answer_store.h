#pragma once

// Large answers that the page fetches from the app's own scheme instead of receiving them in the
// bridge's reply. A reply is turned into a script value and a message on the window's thread in
// one piece, which for a 20 MB attachment holds the window for a noticeable time and costs the
// host several copies of the answer at once; a scheme response is read out of the one copy kept
// here in small steps between other work. Each answer can be fetched once, by an address that
// holds a random token, and only by the app's own page (nothing else loads from the scheme).

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velkari::app {

class AnswerStore {
public:
    // Where the answers live under the app's origin; no asset has a name like it.
    static constexpr std::string_view k_path_prefix = "/.velkari/answer/";
    // Answers at least this long go by the scheme; small ones stay in the reply.
    static constexpr std::size_t k_threshold = std::size_t { 1024 } * 1024;
    // A page that never fetches (it was reloaded meanwhile) must not make the host keep answers
    // without end: past this many, the oldest is forgotten.
    static constexpr std::size_t k_kept = 8;

    // Keeps the text and returns the path the page fetches it from.
    std::string put(std::string text);
    // The text for a path put() returned, which is then forgotten; nullopt for any other path.
    std::optional<std::string> take(std::string_view path);

private:
    std::deque<std::pair<std::string, std::string>> m_answers; // path, text
};

}
