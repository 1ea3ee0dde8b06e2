/*
 * Recovers the process's arguments from /proc/self/cmdline, where Linux keeps them separated by
 * NUL bytes, for code without access to main's argv.
 */
#include "shell/services/services.h"

#include <fstream>
#include <iterator>

namespace corvala::services {

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // Keeps a last argument that has no closing NUL.
    if (!current.empty()) args.push_back(std::move(current));
    return args;
}

}  // namespace corvala::services
