// The merged image: the picture the editor saved beside the layers, in the
// image data section after them, one compression code for all channels.
// It is what a document without layers shows, and what indexed, bitmap
// and multichannel documents always show.
#pragma once

#include <cstdint>

#include "psd/file_format.h"
#include "psd/span_reader.h"

// Whether the merged image's first channel past its colours is the merged
// result's transparency. Only the document can say so: a negative layer
// count, or a block saying the merged transparency was saved (Mtrn, or
// Mt16 and Mt32 for the deeper samples). Without either, extra channels
// are spot colours or saved selections, and the canvas is opaque.
bool declaresMergedTransparency(SpanReader section, uint64_t sectionEnd, const FileFormat& format);
