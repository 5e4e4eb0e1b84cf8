# Sourced by the bench scripts: configures, once, the Release folder beside BUILD (BUILD-release)
# with BUILD's service origin, and sets `root`, `build` and `release` for the caller.
#   source bench/release-folder.sh BUILD
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
origin="$(sed -n 's/^VELKARI_SERVICE_ORIGIN:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)"
origin="${origin:-http://127.0.0.1:8787}"

release="$build-release"
if [ ! -f "$release/CMakeCache.txt" ]; then
  # -O2 as in every other build: GCC 12's -O3 reports false overlaps in std::string code.
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DVELKARI_SERVICE_ORIGIN="$origin" -DVELKARI_DEV_SERVER=OFF >/dev/null
fi
