#include "app/answer_store.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>

#include "platform/hex.h"

namespace velkari::app {

namespace {

// 128 random bits from the system's source, so that the address cannot be guessed.
std::string random_token()
{
    std::random_device source;
    std::array<std::uint8_t, 16> bytes {};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto word = static_cast<std::uint32_t>(source());
        for (std::size_t j = 0; j < 4; ++j)
            bytes[i + j] = static_cast<std::uint8_t>(word >> (24 - 8 * j));
    }
    return platform::to_hex(bytes);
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
