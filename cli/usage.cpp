/*
 * Prints the fixed banner, the short usage text and the grouped option help to whatever stream it
 * is given; the help walks the option table in order and prints a heading each time the group
 * changes.
 */
#include "cli/usage.h"

#include <string>

#include "cli/options.h"

void printBanner(std::FILE* out) { std::fputs("quorvextga v1.0\n", out); }

void printUsage(std::FILE* out) {
  std::fputs("Usage: quorvex [-metatofn] [-layernum] input.psd [prefix]\n\n", out);
  std::fputs("Saves each layer as layername.tga file with optional prefix.\n", out);
  std::fputs("PSD file should be one saved as a \"compatible\" and without\n", out);
  std::fputs("anything special features such as layer groups.\n\n", out);
  std::fputs("    -metatofn  use complex output name with prefix, layer\n", out);
  std::fputs("               number, org. XY offset and layer name.\n\n", out);
  std::fputs("    -layernum  add layer number to output filenames\n", out);
  std::fputs("               (used without -metatofn)\n\n", out);
}

void printHelp(std::FILE* out) {
  std::fputs("Usage: quorvex [options] input.psd [prefix]\n", out);
  std::fputs("       quorvex [options] -outdir DIR input.psd...\n", out);
  std::fputs("Writes every layer of the document to its own TGA file, named after the\n", out);
  std::fputs("layer, with the prefix in front of each name; options go before the input.\n", out);
  // Groups are compared by pointer, not text, so a table's options must keep each group together;
  // a group that comes back later gets a second heading.
  const char* group = nullptr;
  for (const OptionHelp& option : optionHelp()) {
    if (option.group != group) {
      group = option.group;
      std::fprintf(out, "\n%s:\n", group);
    }
    // An empty argument adds nothing; a name "-x" with argument "N" becomes "-x N".
    const std::string name =
        std::string(option.name) + (option.argument[0] ? std::string(" ") + option.argument : "");
    // Names shorter than 18 columns are padded; longer ones push the help text right instead of
    // being cut.
    std::fprintf(out, "  %-18s %s\n", name.c_str(), option.help);
  }
  // These lines come after the table's options.
  std::fputs("\n  -h, -help, --help  this text\n", out);
  std::fputs("  --version          the version\n", out);
  std::fputs("  --                 the end of the options\n\n", out);
  std::fputs("The README and the man page (man quorvex) say more: names, the manifest,\n", out);
  std::fputs("what is read and refused, exit statuses.\n", out);
}
