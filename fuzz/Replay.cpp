// Feeds every file of the corpus folders (or files) it is given to the
// target, in name order, the way libFuzzer would run them one at a time; a
// failed check aborts here as under libFuzzer. For the builds that have no
// libFuzzer (g++), so each build replays what fuzzing has found.

#include "fuzz/FuzzCheck.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path given = argv[i];
        if (fs::is_directory(given)) {
            for (const auto& e : fs::recursive_directory_iterator(given))
                if (e.is_regular_file())
                    inputs.push_back(e.path());
        } else {
            inputs.push_back(given);
        }
    }
    // A corpus that went missing would pass with nothing run.
    if (inputs.empty()) {
        std::cerr << "no corpus files given\n";
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        if (!file) {
            std::cerr << "cannot read " << input << "\n";
            return 1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
        std::cerr << input.string() << "\n";
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::cout << inputs.size() << " inputs replayed\n";
    return 0;
}
