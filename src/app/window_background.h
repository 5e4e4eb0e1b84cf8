#pragma once

// The colour the window shows around the page and before it paints. The page reports its own
// background whenever its theme changes; the host paints it at once and keeps it in a small
// file in its data directory, so that the next start opens in that colour instead of flashing
// the dark default before a light page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os.h"

namespace velkari::app {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The dark theme's background, shown when nothing valid has been kept.
inline constexpr Rgb k_default_background { 0x1a, 0x1a, 0x1a };

// The kept file's name in the data directory.
inline constexpr char k_background_file[] = "window-background";

// Exactly "#rrggbb" (hex digits of either case); anything else, a named colour, a short form,
// transparency or surrounding blanks included, is not a colour the window takes.
std::optional<Rgb> parse_background(std::string_view text);

// "#rrggbb" in lower case.
std::string format_background(Rgb colour);

// The colour in the kept file's bytes: the colour and one optional line end. A damaged file
// (anything else) gives the default, as a missing one does.
Rgb background_from_file(std::string_view bytes);

// Reads the kept colour from the data directory; the default when it is missing or unreadable.
Rgb load_background(platform::Os& os);

// Replaces the kept file with the colour, atomically, so that a crash mid-write leaves the old
// colour rather than a partial file. The error text when it could not be written.
std::optional<std::string> keep_background(platform::Os& os, Rgb colour);

}
