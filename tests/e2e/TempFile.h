#pragma once

#include <filesystem>
#include <string>

// A file of the test's own in the temporary directory, removed at its end.
class TTempFile {
public:
    explicit TTempFile(const std::string& Content = {});
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    ~TTempFile();

    std::string Path() const { return FPath.string(); }
    std::string Content() const;

private:
    std::filesystem::path FPath;
};
