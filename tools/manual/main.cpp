// vela_manual: writes a tool's manual page from its section of the tools' guide (ManualPage.h).
// Run by the build: vela_manual GUIDE TOOL VERSION OUTPUT [SEE_ALSO...]

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ManualPage.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: vela_manual GUIDE TOOL VERSION OUTPUT [SEE_ALSO...]\n";
        return 2;
    }
    const std::string guidePath = argv[1];
    std::ifstream guide(guidePath, std::ios::binary);
    std::ostringstream text;
    if (!guide || !(text << guide.rdbuf())) {
        std::cerr << "vela_manual: cannot read " << guidePath << "\n";
        return 1;
    }
    std::string page;
    try {
        page = vela_manual::ManualPage::FromGuide(text.str(), argv[2], argv[3],
                                                  std::vector<std::string>(argv + 5, argv + argc));
    } catch (const std::runtime_error& error) {
        std::cerr << "vela_manual: " << guidePath << ": " << error.what() << "\n";
        return 1;
    }
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out << page;
    out.close();
    if (!out) {
        std::cerr << "vela_manual: cannot write " << argv[4] << "\n";
        std::remove(argv[4]);
        return 1;
    }
    return 0;
}
