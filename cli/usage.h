// The banner, the usage text and the help, exactly as users and scripts
// see them.
#pragma once

#include <cstdio>

void printBanner(std::FILE* out);
// The text printed when quorvex is run without any argument.
void printUsage(std::FILE* out);
// -help: every option of the table, grouped, one line each.
void printHelp(std::FILE* out);
