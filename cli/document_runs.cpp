#include "cli/document_runs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/manifest.h"
#include "cli/ninja_dyndep.h"
#include "cli/report_printer.h"
#include "naming/document_folders.h"
#include "naming/group_folders.h"
#include "output/file_output.h"
#include "output/interrupts.h"
#include "output/layer_writer.h"
#include "pipeline/cores.h"
#include "pipeline/pipeline.h"
#include "pipeline/run_plan.h"
#include "pipeline/stream_export.h"
#include "psd/psd_document.h"

namespace {

// Whole or not at all (or written through: standard output for "-"); with
// -update, left alone when its bytes would not change.
bool writeWhole(const CommandLine& line, const std::string& path, const std::string& text,
                const char* what) {
  // What was printed comes first, should the path lead to standard output.
  std::fflush(stdout);
  std::string error;
  bool written = false;
  if (path == "-") {
    written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
              std::fflush(stdout) == 0;
    if (!written) error = describeFailure("cannot write", "standard output", errno);
  } else {
    bool unchanged = false;
    written = line.update ? updateFileWhole(path, text, &unchanged, &error)
                          : writeFileWhole(path, text, &error);
  }
  if (written) return true;
  std::fprintf(stderr, "quorvex: %s not written: %s\n", what, error.c_str());
  return false;
}

bool writeDyndep(const CommandLine& line, const std::vector<std::string>& files) {
  if (line.dyndepPath.empty()) return true;
  return writeWhole(line, line.dyndepPath, dyndepText(line.manifestPath, files), "dyndep file");
}

// Threads beside the calling one that decode and write.
int writerThreads(const CommandLine& line) {
  return line.threads > 0 ? line.threads - 1 : availableCores();
}

// The layers of an opened document as -list plans them.
std::vector<LayerOutcome> planDocument(const CommandLine& line, PsdDocument& document,
                                       const NamingOptions& naming) {
  const ShapeRequest shaping = line.shaping();
  const PlanSource source =
      filesDependOnPixels(naming, shaping) ? PlanSource::kPixels : PlanSource::kRecords;
  return planRun(document, naming, shaping, source, writerThreads(line));
}

void printFiles(const std::vector<std::string>& files) {
  for (const std::string& file : files) std::printf("%s\n", file.c_str());
  std::fflush(stdout);
}

// The load error, on standard output as ever and as a reason.
void reportLoadError(const std::string& input, const PsdDocument& document, std::FILE* out) {
  if (out) std::fprintf(out, "Error loading %s\n", input.c_str());
  std::fprintf(stderr, "quorvex: %s: %s\n", input.c_str(), document.loadErrorText().c_str());
}

}  // namespace

int runOneDocument(const CommandLine& line, bool talk) {
  const std::string& input = line.inputs.front();
  // Layers are decoded, written and released one after another, so memory
  // holds the layers in flight, not the document.
  PsdDocument document;
  document.setColourOptions(line.colour());
  std::vector<LayerOutcome> outcomes;
  const auto writeManifest = [&] {
    if (line.manifestPath.empty()) return true;
    return writeWhole(line, line.manifestPath, manifestText(input, document, outcomes), "manifest");
  };
  if (!document.open(input.c_str())) {
    reportLoadError(input, document, talk ? stdout : nullptr);
    // A planning step with -dyndep never writes the export's manifest.
    if (!line.list || line.dyndepPath.empty()) writeManifest();
    return 1;
  }
  const NamingOptions naming = line.naming();
  if (line.list) {
    outcomes = planDocument(line, document, naming);
    const std::vector<std::string> files = filesOf(outcomes);
    printFiles(files);
    // The dyndep file, or else the manifest as the run would write it.
    const bool written = line.dyndepPath.empty() ? writeManifest() : writeDyndep(line, files);
    return written ? 0 : 1;
  }
  FileLayerWriter writer(line.update);
  // The prefix's own directory must be there, as without -groups.
  if (line.groups) writer.makeFoldersBelow(prefixDirectory(line.prefix));
  const bool wantOutcomes = !line.manifestPath.empty() || !line.dyndepPath.empty();
  ReportPrinter report(talk ? stdout : nullptr, stderr, input, wantOutcomes ? &outcomes : nullptr);
  const bool allWritten =
      streamLayers(document, naming, writer, writerThreads(line), report, line.shaping());
  // The manifest last: a build that waits for it finds everything else done.
  const bool dyndepWritten = writeDyndep(line, filesOf(outcomes));
  const bool manifestWritten = writeManifest();
  removeFoldersLeftEmpty();
  return allWritten && dyndepWritten && manifestWritten ? 0 : 1;
}

namespace {

// Lines kept in memory until their document's turn comes: the report
// blocks of documents run side by side come out one after the other.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    if (file_) std::fclose(file_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  // Null when the memory for it could not be had.
  std::FILE* file() const { return file_; }
  void copyTo(std::FILE* to) {
    if (!file_ || std::fflush(file_) != 0) return;
    std::fwrite(data_, 1, size_, to);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

// One document of the call, from its opening until its block is printed.
struct DocumentJob {
  std::string input;
  std::string prefix;  // its folder, ending in '/'
  PsdDocument document;
  MemoryStream out;
  MemoryStream err;
  std::vector<LayerOutcome> outcomes;
  std::unique_ptr<FileLayerWriter> writer;
  std::unique_ptr<ReportPrinter> report;
  std::unique_ptr<DocumentStream> stream;  // none when it was not run
  int status = 0;
};

// Folders made by this run are listed, so that one left empty is removed.
bool makeFolder(const std::string& path, std::string* error) {
  int err = 0;
  {
    TemporaryListHold hold;
    if (::mkdir(path.c_str(), 0777) == 0) {
      hold.addFolder(path);
      return true;
    }
    err = errno;
  }
  struct stat info;
  if (err == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  *error = describeFailure("cannot create folder", path, err == EEXIST ? ENOTDIR : err);
  return false;
}

// At most this many documents between their opening and their block: each
// holds its file open and its lines in memory.
constexpr size_t kDocumentsInFlight = 64;

}  // namespace

int runManyDocuments(const CommandLine& line, bool talk) {
  std::string outdir = line.outdir;
  if (outdir.back() != '/') outdir += '/';
  std::string error;
  if (!line.list && !makeFolder(line.outdir, &error)) {
    std::fprintf(stderr, "quorvex: %s\n", error.c_str());
    return 1;
  }
  const std::vector<std::string> folders = documentFolders(line.inputs, line.utf8names);
  ManifestOfDocuments manifest;
  std::vector<std::string> files;
  int status = 0;
  const int writers = writerThreads(line);
  // Not made for -list, which runs no writer.
  std::unique_ptr<Pipeline> pipeline;
  if (!line.list) pipeline = std::make_unique<Pipeline>(writers);
  std::deque<std::unique_ptr<DocumentJob>> inFlight;

  // Once its layers are all reported: its block, its part of the manifest
  // and of the dyndep file.
  const auto finishFront = [&] {
    DocumentJob& job = *inFlight.front();
    if (job.stream) {
      pipeline->queueAllBands();
      if (!job.stream->finish()) job.status = 1;
      job.stream.reset();
    }
    if (talk) std::printf("%s:\n", job.input.c_str());
    job.out.copyTo(stdout);
    job.err.copyTo(stderr);
    manifest.add(job.input, job.document, job.outcomes);
    for (const std::string& file : filesOf(job.outcomes)) files.push_back(file);
    if (job.status > status) status = job.status;
    inFlight.pop_front();
  };

  for (size_t i = 0; i < line.inputs.size(); ++i) {
    auto job = std::make_unique<DocumentJob>();
    job->input = line.inputs[i];
    job->prefix = outdir + folders[i] + "/";
    std::FILE* out = job->out.file() ? job->out.file() : stdout;
    std::FILE* err = job->err.file() ? job->err.file() : stderr;
    job->document.setColourOptions(line.colour());
    NamingOptions naming = line.naming();
    naming.prefix = job->prefix;
    if (!job->document.open(job->input.c_str())) {
      reportLoadError(job->input, job->document, talk ? out : nullptr);
      job->status = 1;
    } else if (line.list) {
      job->outcomes = planDocument(line, job->document, naming);
      printFiles(filesOf(job->outcomes));
    } else if (!makeFolder(job->prefix.substr(0, job->prefix.size() - 1), &error)) {
      std::fprintf(err, "quorvex: %s: %s\n", job->input.c_str(), error.c_str());
      job->status = 1;
    } else {
      job->writer = std::make_unique<FileLayerWriter>(line.update);
      if (line.groups) job->writer->makeFoldersBelow(job->prefix);
      job->report =
          std::make_unique<ReportPrinter>(talk ? out : nullptr, err, job->input, &job->outcomes);
      job->report->nameDocumentInLayerLines();
      job->stream = std::make_unique<DocumentStream>(job->document, naming, *job->writer,
                                                     *job->report, line.shaping());
      job->stream->queueLayers(*pipeline);
    }
    inFlight.push_back(std::move(job));
    while (!inFlight.empty() &&
           (!inFlight.front()->stream || inFlight.front()->stream->done() ||
            inFlight.size() > kDocumentsInFlight)) {
      finishFront();
    }
  }
  while (!inFlight.empty()) finishFront();
  if (pipeline) pipeline->close();
  std::fflush(stdout);
  // A planning step with -dyndep never writes the export's manifest.
  const bool dyndepWritten = writeDyndep(line, files);
  const bool manifestWritten =
      (line.list && !line.dyndepPath.empty()) || line.manifestPath.empty() ||
      writeWhole(line, line.manifestPath, manifest.text(), "manifest");
  removeFoldersLeftEmpty();
  return status == 0 && dyndepWritten && manifestWritten ? 0 : 1;
}
