#include "cli/usage.h"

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
