#include "app/window_background.h"

#include "commands/data_dir.h"

namespace velkari::app {

namespace {

std::optional<std::uint8_t> hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// The kept file is a handful of bytes; anything larger is not ours and is not read.
constexpr std::uint64_t k_max_file_size = 64;

}

std::optional<Rgb> parse_background(std::string_view text)
{
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    std::uint8_t channels[3] {};
    for (int i = 0; i < 3; ++i) {
        auto high = hex_digit(text[1 + 2 * i]);
        auto low = hex_digit(text[2 + 2 * i]);
        if (!high || !low)
            return std::nullopt;
        channels[i] = static_cast<std::uint8_t>(*high * 16 + *low);
    }
    return Rgb { channels[0], channels[1], channels[2] };
}

std::string format_background(Rgb colour)
{
    constexpr char k_digits[] = "0123456789abcdef";
    std::string text = "#";
    for (std::uint8_t channel : { colour.red, colour.green, colour.blue }) {
        text += k_digits[channel >> 4];
        text += k_digits[channel & 0xf];
    }
    return text;
}

Rgb background_from_file(std::string_view bytes)
{
    if (bytes.ends_with('\n'))
        bytes.remove_suffix(1);
    return parse_background(bytes).value_or(k_default_background);
}

Rgb load_background(platform::Os& os)
{
    auto dir = commands::data_dir(os);
    if (!dir)
        return k_default_background;
    auto bytes = os.read_file(*dir / k_background_file, k_max_file_size);
    return bytes ? background_from_file(*bytes) : k_default_background;
}

std::optional<std::string> keep_background(platform::Os& os, Rgb colour)
{
    auto dir = commands::ensure_data_dir(os);
    if (!dir)
        return dir.error();
    if (auto written = os.replace_file(*dir / k_background_file, format_background(colour) + "\n"); !written)
        return written.error();
    return std::nullopt;
}

}
