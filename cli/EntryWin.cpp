// Windows starts brennic-cli here: the command line is read as UTF-16 and
// handed on as UTF-8, which is what every name is inside the program.

#include "io/Text.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

int BrennicMain(int argc, char** argv);

int wmain(int argc, wchar_t** wargv)
{
    // A redirect gets the same bytes as on Linux, line ends included. A
    // console is written in its own characters (cli/HostWin.cpp), so its
    // code page, which outlives the program, is left as it was.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A manifest on standard input ("batch -") is read byte for byte.
    _setmode(_fileno(stdin), _O_BINARY);
    // BrennicMain catches what its run throws; only the copy of the command
    // line is left to fail here.
    std::vector<std::string> args;
    std::vector<char*> argv;
    try {
        args.reserve(static_cast<std::size_t>(argc));
        for (int i = 0; i < argc; ++i)
            args.push_back(brennic::Utf8(wargv[i]));
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        std::fputs("brennic-cli: out of memory\n", stderr);
        return 70;
    } catch (...) {
        std::fputs("brennic-cli: the command line could not be read\n", stderr);
        return 70;
    }
    return BrennicMain(argc, argv.data());
}
