/*
 * Creates a JSON file for one test in the temporary directory, reads it back whole and deletes it
 * when the object is destroyed. The name joins the process id with a process-wide atomic counter,
 * so parallel processes and threads get separate files.
 */
#include "TempFile.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

std::atomic<int> Counter{0};

} // namespace

TTempFile::TTempFile(const std::string& Content)
    : FPath(std::filesystem::temp_directory_path() / ("daqemu-test-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(Counter++) + ".json")) {
    // An empty Content writes no file, so Path may name a file that does not yet exist.
    if (!Content.empty())
        std::ofstream(FPath) << Content;
}

TTempFile::~TTempFile() {
    std::filesystem::remove(FPath);
}

std::string TTempFile::Content() const {
    std::ifstream Stream(FPath);
    return {std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>()};
}
