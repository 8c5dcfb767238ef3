// zx_asset_gen [--table NAME] WEB_DIR OUTPUT.cpp [KEY=FILE]...: writes the embedded front-end
// table (named kEmbeddedAssets unless --table names another); each KEY=FILE adds a file of the
// build under KEY ("/THIRD_PARTY_LICENSES.txt=build/generated/...").

#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "asset_gen.h"

// Turns the command line into one bundle build and writes the rendered table to the output path.
// Bad arguments end with status 2 before any asset is read, and an exception from building,
// rendering or writing ends with status 1.
int main(int argc, char** argv) {
    std::string table = "kEmbeddedAssets";
    if (argc > 2 && std::string(argv[1]) == "--table") {
        table = argv[2];
        // Shifting by two puts WEB_DIR back at argv[1]: with "--table T web out.cpp", argc drops
        // from 5 to 3.
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::cerr << "usage: zx_asset_gen [--table NAME] WEB_DIR OUTPUT.cpp [KEY=FILE]...\n";
        return 2;
    }
    std::vector<zx::assetgen::ExtraAsset> extra;
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        // The first '=' splits the argument, so FILE may contain '=' but KEY cannot.
        auto eq = arg.find('=');
        if (eq == std::string::npos || arg.rfind("/", 0) != 0) {
            std::cerr << "zx_asset_gen: expected /KEY=FILE, got " << arg << "\n";
            return 2;
        }
        extra.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
    }
    try {
        auto bundle = zx::assetgen::build_asset_bundle(argv[1], 11, extra);
        std::string text = zx::assetgen::render_cpp(bundle, table);
        // Opened only after rendering succeeds, since trunc would otherwise empty an existing
        // output when the build fails.
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "zx_asset_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
