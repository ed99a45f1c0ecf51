// Runs a fuzzer's entry point once on each file of the folders (or on the files) named on the command line, so
// that every preset replays the seeds and the inputs that once found a fault. A path that does not exist is passed
// over; no input at all is a failure.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool exists(const std::string& path, bool& directory)
{
    struct stat status
    {};
    const bool found = stat(path.c_str(), &status) == 0;
    directory = found && S_ISDIR(status.st_mode);
    return found;
}

/// The regular files directly in `folder`, sorted. A missing folder has none.
std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> files;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return files;
    while (const dirent* entry = readdir(directory)) {
        const std::string path = folder + '/' + entry->d_name;
        struct stat status
        {};
        if (entry->d_name[0] != '.' && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            files.push_back(path);
    }
    closedir(directory);
    std::sort(files.begin(), files.end());
    return files;
}

bool read_whole(const std::string& path, std::vector<std::uint8_t>& content)
{
    std::ifstream in(path, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && in.is_open();
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);

    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        bool directory = false;
        if (!exists(argument, directory))
            continue; // a fuzzer that never found a fault has no folder of found inputs
        if (directory) {
            const std::vector<std::string> files = files_in(argument);
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else {
            inputs.push_back(argument);
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no input to replay\n");
        return EXIT_FAILURE;
    }

    int failed = 0;
    for (const std::string& path : inputs) {
        std::vector<std::uint8_t> content;
        if (!read_whole(path, content)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            ++failed;
            continue;
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), content.size());
        LLVMFuzzerTestOneInput(content.data(), content.size());
    }
    std::printf("%zu passed, %d failed\n", inputs.size() - static_cast<std::size_t>(failed), failed);
    return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
