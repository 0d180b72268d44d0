// The runs the command line makes: one document into a prefix, or with
// -outdir every document of the call into a folder of its own, side by side
// on one pipeline; each also as -list plans it. Each returns the exit status.
#pragma once

#include "cli/options.h"

// `talk`: the banner, the report lines and "Error loading" go to standard
// output (not under -quiet, nor when it carries data).
int runOneDocument(const CommandLine& line, bool talk);
int runManyDocuments(const CommandLine& line, bool talk);
