#include "app/answer_store.h"

#include <algorithm>
#include <random>

namespace velkari::app {

namespace {

// 128 random bits from the system's source, so that the address cannot be guessed.
std::string random_token()
{
    static constexpr char k_hex[] = "0123456789abcdef";
    std::random_device source;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        const auto word = static_cast<std::uint32_t>(source());
        for (int shift = 28; shift >= 0; shift -= 4)
            token += k_hex[(word >> shift) & 0xF];
    }
    return token;
}

}

std::string AnswerStore::put(std::string text)
{
    if (m_answers.size() >= k_kept)
        m_answers.pop_front();
    std::string path(k_path_prefix);
    path += random_token();
    m_answers.emplace_back(path, std::move(text));
    return path;
}

std::optional<std::string> AnswerStore::take(std::string_view path)
{
    const auto found = std::ranges::find(m_answers, path, &std::pair<std::string, std::string>::first);
    if (found == m_answers.end())
        return std::nullopt;
    std::string text = std::move(found->second);
    m_answers.erase(found);
    return text;
}

}
