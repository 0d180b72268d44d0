// -outdir: the folder each document of the call writes into, named after
// the document's file name without its extension, cleaned as layer names
// are (ASCII, or as under -utf8names). Where two documents would share a
// folder (a.psd and a.psb), each of them takes its whole file name instead;
// where even that is shared (the same name in two folders), the later ones
// are numbered _2, _3, ... in the order given.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> documentFolders(const std::vector<std::string>& paths, bool utf8Names);
