// zx_asset_gen WEB_DIR OUTPUT.cpp: writes the embedded front-end table.

#include <exception>
#include <fstream>
#include <iostream>

#include "asset_gen.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zx_asset_gen WEB_DIR OUTPUT.cpp\n";
        return 2;
    }
    try {
        auto bundle = zx::assetgen::build_asset_bundle(argv[1]);
        std::string text = zx::assetgen::render_cpp(bundle);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "zx_asset_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
