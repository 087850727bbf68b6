#include "core/output_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/output_file.h"
#include "core/text.h"

namespace {

constexpr const char* kStagingTag = ".tmp-";
constexpr std::size_t kStagingRandom = 6;  // the XXXXXX of mkdtemp

// The names in `folder` (not "." and ".."), sorted; empty when it cannot be read.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Removes the files of a staging folder and the folder itself.  Only what the
// writers put there is expected; anything else keeps the folder in place.
void remove_staging_folder(const std::string& folder) {
    for (const std::string& name : folder_entries(folder)) ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

bool is_staging_name(const std::string& entry, const std::string& stem_name) {
    const std::string start = "." + stem_name + kStagingTag;
    if (entry.size() != start.size() + kStagingRandom || entry.compare(0, start.size(), start) != 0) return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(start.size()), entry.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

std::string OutputSet::lock_path(const std::string& stem) {
    const std::string folder = path_folder_prefix(stem);
    return folder + "." + stem.substr(folder.size()) + ".lock";
}

OutputSet::OutputSet(const std::string& stem, const char* source)
    : folder_(path_folder_prefix(stem)),
      name_(stem.substr(folder_.size())),
      source_(source),
      lock_(lock_path(stem), source) {
    // Under the name's lock no other set of this name is being written: a
    // staging folder of this name is left by a run that was killed.
    for (const std::string& entry : folder_entries(folder_))
        if (is_staging_name(entry, name_)) remove_staging_folder(folder_ + entry);

    std::string staging = folder_ + "." + name_ + kStagingTag + std::string(kStagingRandom, 'X');
    if (!::mkdtemp(staging.data()))
        throw_error(source_, string_printf("Cannot write the files of %s: %s", stem.c_str(), std::strerror(errno)));
    staging_ = staging;
}

OutputSet::~OutputSet() {
    if (!committed_) remove_staging_folder(staging_);
}

std::string OutputSet::staging_path(const std::string& target) const {
    if (target.compare(0, folder_.size(), folder_) != 0 || target.find('/', folder_.size()) != std::string::npos)
        throw_error(source_, string_printf("%s is not in the folder of %s%s", target.c_str(), folder_.c_str(),
                                           name_.c_str()));
    return staging_ + "/" + target.substr(folder_.size());
}

void OutputSet::write(const std::string& target, const std::function<void(const std::string& path)>& writer) {
    try {
        writer(staging_path(target));
    } catch (const WedgeoptError& error) {
        // The writers name the path they were given; the user knows the file
        // by its own name.
        throw WedgeoptError(error.source, replace_all(error.what(), staging_ + "/", folder_));
    }
}

void OutputSet::drop(const std::string& target) {
    const std::string staged = staging_path(target);
    ::unlink(staged.c_str());
    dropped_.insert(staged.substr(staging_.size() + 1));
}

void OutputSet::commit() {
    const std::vector<std::string> staged = folder_entries(staging_);
    // Checked again at the end: the design may have run for a long time
    // since the first check, and a rename over a folder would fail half-way.
    for (const std::string& name : staged) output_target_check(folder_ + name, false, source_);

    for (const std::string& name : staged) {
        const std::string target = folder_ + name;
        if (::rename((staging_ + "/" + name).c_str(), target.c_str()) != 0)
            throw_error(source_, string_printf("Error writing %s: %s", target.c_str(), std::strerror(errno)));
    }
    // An earlier file without a successor in this set would no longer match
    // the others.  Only a regular file (or a link to one) is removed: a
    // folder or a FIFO of that name is not an earlier output.
    for (const std::string& name : dropped_) {
        if (std::binary_search(staged.begin(), staged.end(), name)) continue;
        const std::string target = folder_ + name;
        struct stat status;
        if (::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(target.c_str());
    }
    ::rmdir(staging_.c_str());
    committed_ = true;
}
