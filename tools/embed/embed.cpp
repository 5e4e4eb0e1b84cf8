// Build-time generator for the embedded asset table.
//
// It walks a built front-end folder, compresses every regular file with Brotli at quality 11,
// and writes two files: a C++ source holding the compressed bytes with each file's original
// size, and a gperf keyword file that maps every URL path ("/index.html", "/assets/...") to its
// entry. gperf then turns the keyword file into the perfect-hash lookup, so the host never
// carries a hash of our own making and a lookup never matches anything but a whole key.
//
// Usage: velkari-embed --input DIR --output-dir DIR --name NAME
// The generated lookup is velkari::assets::generated::NAME_find(std::string_view).

#include <algorithm>
#include <brotli/encode.h>
#include <cctype>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path input;
    fs::path output_dir;
    std::string name;
};

struct File {
    std::string key;
    std::string compressed;
    std::size_t original_size = 0;
};

std::expected<Options, std::string> parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (i + 1 >= argc)
            return std::unexpected("missing value after " + std::string(flag));
        std::string value = argv[++i];
        if (flag == "--input")
            options.input = value;
        else if (flag == "--output-dir")
            options.output_dir = value;
        else if (flag == "--name")
            options.name = value;
        else
            return std::unexpected("unknown option " + std::string(flag));
    }
    if (options.input.empty() || options.output_dir.empty() || options.name.empty())
        return std::unexpected(std::string("usage: velkari-embed --input DIR --output-dir DIR --name NAME"));
    // The name becomes part of C++ identifiers, so only identifier characters are accepted.
    bool identifier = std::ranges::all_of(options.name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; })
        && !std::isdigit(static_cast<unsigned char>(options.name.front()));
    if (!identifier)
        return std::unexpected("the table name must be a C identifier: " + options.name);
    return options;
}

std::expected<std::string, std::string> read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected("cannot read " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::unexpected("cannot read " + path.string());
    return bytes;
}

std::expected<std::string, std::string> compress(const std::string& bytes, const fs::path& path)
{
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t out_size = out.size();
    int ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
        reinterpret_cast<const uint8_t*>(bytes.data()), &out_size, reinterpret_cast<uint8_t*>(out.data()));
    if (!ok)
        return std::unexpected("brotli could not compress " + path.string());
    out.resize(out_size);
    return out;
}

std::expected<std::vector<File>, std::string> collect(const fs::path& root)
{
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return std::unexpected("not a folder: " + root.string());
    std::vector<File> files;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        // Built up in place: GCC 12 at -O3 misreports "/" + string as an overlapping copy.
        std::string key = fs::relative(it->path(), root).generic_string();
        key.insert(key.begin(), '/');
        // Keys go into a gperf keyword file and a C++ string literal; a control character in a
        // file name would only ever come from a broken build, so it stops the build instead.
        if (std::ranges::any_of(key, [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            return std::unexpected("file name with a control character: " + it->path().string());
        auto bytes = read_whole(it->path());
        if (!bytes)
            return std::unexpected(bytes.error());
        auto packed = compress(*bytes, it->path());
        if (!packed)
            return std::unexpected(packed.error());
        files.push_back({ std::move(key), std::move(*packed), bytes->size() });
    }
    if (ec)
        return std::unexpected("cannot list " + root.string() + ": " + ec.message());
    // Sorted keys keep the generated sources identical from one build to the next.
    std::ranges::sort(files, {}, &File::key);
    if (std::ranges::find(files, std::string("/index.html"), &File::key) == files.end())
        return std::unexpected("no index.html in " + root.string() + ": the page every fallback serves is missing");
    return files;
}

// Octal escapes are always exactly three digits, so the next byte can never extend them the
// way it can extend a hex escape.
std::string c_literal(std::string_view bytes)
{
    std::string out = "\"";
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        }
        if (++column == 120) {
            out += "\"\n    \"";
            column = 0;
        }
    }
    out += '"';
    return out;
}

bool write_if_changed(const fs::path& path, const std::string& text)
{
    // Rewriting an unchanged file would make the build recompile the whole table each time.
    if (auto old = read_whole(path); old && *old == text)
        return true;
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

std::string data_source(const Options& options, const std::vector<File>& files)
{
    std::ostringstream out;
    out << "// Generated by tools/embed from the built front end. Do not edit.\n"
        << "#include \"assets/asset.h\"\n\n"
        << "namespace velkari::assets::generated {\n\n"
        << "extern const Asset " << options.name << "_entries[];\n"
        << "const Asset " << options.name << "_entries[] = {\n";
    for (const auto& file : files) {
        out << "  { " << c_literal(file.key) << ",\n    " << c_literal(file.compressed) << ",\n    " << file.compressed.size() << "u, "
            << file.original_size << "u },\n";
    }
    out << "};\n\n}\n";
    return out.str();
}

std::string gperf_source(const Options& options, const std::vector<File>& files)
{
    const std::string& n = options.name;
    std::ostringstream out;
    out << "%{\n// Generated by tools/embed and gperf from the built front end. Do not edit.\n"
        << "#include <cstring>\n#include \"assets/asset.h\"\n"
        << "namespace velkari::assets::generated { extern const Asset " << n << "_entries[]; }\n%}\n"
        << "%language=C++\n%struct-type\n%readonly-tables\n%compare-lengths\n"
        << "%define class-name " << n << "_hash\n"
        << "%define lookup-function-name lookup\n"
        << "%define slot-name key\n"
        << "struct " << n << "_slot { const char* key; unsigned index; };\n%%\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        out << c_literal(files[i].key) << ", " << i << "\n";
    out << "%%\n"
        << "namespace velkari::assets::generated {\n"
        << "const Asset* " << n << "_find(std::string_view path)\n{\n"
        << "    if (path.empty() || path.find('\\0') != std::string_view::npos)\n        return nullptr;\n"
        << "    const " << n << "_slot* slot = " << n << "_hash::lookup(path.data(), path.size());\n"
        << "    if (!slot || std::string_view(slot->key) != path)\n        return nullptr;\n"
        << "    return &" << n << "_entries[slot->index];\n}\n"
        << "const Asset* " << n << "_begin() { return " << n << "_entries; }\n"
        << "std::size_t " << n << "_count() { return " << files.size() << "; }\n"
        << "}\n";
    return out.str();
}

}

int main(int argc, char** argv)
{
    auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "velkari-embed: " << options.error() << "\n";
        return 2;
    }
    auto files = collect(options->input);
    if (!files) {
        std::cerr << "velkari-embed: " << files.error() << "\n";
        return 1;
    }
    std::error_code ec;
    fs::create_directories(options->output_dir, ec);
    const fs::path data = options->output_dir / (options->name + "_data.cpp");
    const fs::path keys = options->output_dir / (options->name + ".gperf");
    if (!write_if_changed(data, data_source(*options, *files)) || !write_if_changed(keys, gperf_source(*options, *files))) {
        std::cerr << "velkari-embed: cannot write into " << options->output_dir << "\n";
        return 1;
    }
    std::size_t original = 0, packed = 0;
    for (const auto& file : *files) {
        original += file.original_size;
        packed += file.compressed.size();
    }
    std::cout << "velkari-embed: " << files->size() << " files, " << original << " bytes -> " << packed << " bytes\n";
    return 0;
}
