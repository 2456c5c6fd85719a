// What the command line's tests compile before their own code, parsed once:
// the JSON library above all, which every test of the program's output reads
// with, and the standard headers.
#pragma once

#include <nlohmann/json.hpp>

#include "StdPch.h"
