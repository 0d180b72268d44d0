// The banner and the usage text, exactly as users and scripts see them.
#pragma once

#include <cstdio>

void printBanner(std::FILE* out);
void printUsage(std::FILE* out);
