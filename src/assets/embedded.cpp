#include "assets/assets.h"

// The table generated from the built UI exists only in the host, so its one reference lives
// here rather than in the asset logic that the tests link.
namespace velkari::assets {

namespace generated {
const Asset* ui_find(std::string_view path);
}

const Asset* find_embedded(std::string_view path) { return generated::ui_find(path); }

}
