#include "core/output_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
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
constexpr const char* kMarkerTag = ".renaming";
constexpr const char* kPartTag = ".part";  // a single file being written: ".NAME.part"
constexpr const char* kProbePrefix = ".wedgeopt-probe-";
constexpr const char* kMarkerEnd = "end";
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


// A staged file's name: the set's prefix ".NAME.tmp-XXXXXX", then "." and
// what the target's file name adds to NAME (the usual case, so that the
// staged name is only 13 characters longer than the target's), or "+" and
// the whole file name of a target that does not begin with NAME.
std::string staged_name(const std::string& prefix, const std::string& name, const std::string& file) {
    if (file.compare(0, name.size(), name) == 0) return prefix + "." + file.substr(name.size());
    return prefix + "+" + file;
}

// The target file name of a staged name under `prefix` (see staged_name),
// or "" when `entry` is not one.
std::string staged_target(const std::string& entry, const std::string& prefix, const std::string& name) {
    if (entry.size() <= prefix.size() + 1 || entry.compare(0, prefix.size(), prefix) != 0) return "";
    const std::string rest = entry.substr(prefix.size() + 1);
    if (entry[prefix.size()] == '.') return name + rest;
    if (entry[prefix.size()] == '+') return rest;
    return "";
}

// The files staged beside their targets under `prefix` by the set named
// `name`: (staged name, target file name) for each of `entries`.
std::vector<std::pair<std::string, std::string>> staged_files(const std::vector<std::string>& entries,
                                                              const std::string& prefix, const std::string& name) {
    std::vector<std::pair<std::string, std::string>> staged;
    for (const std::string& entry : entries) {
        std::string target = staged_target(entry, prefix, name);
        if (!target.empty()) staged.emplace_back(entry, std::move(target));
    }
    return staged;
}

// Six letters and digits from the kernel's random source, as mkstemp makes
// them: the staged names of a set cannot be guessed in advance, so that no
// link can be planted in their place.
std::string random_tag(const char* source) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kStagingRandom];
    std::size_t done = 0;
    while (done < sizeof bytes) {
        const ssize_t count = ::getrandom(bytes + done, sizeof bytes - done, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) throw_error(source, string_printf("Cannot draw a random name: %s", std::strerror(errno)));
        done += static_cast<std::size_t>(count);
    }
    std::string tag;
    for (const unsigned char byte : bytes) tag += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return tag;
}

bool is_staging_name(const std::string& entry, const std::string& stem_name) {
    const std::string start = "." + stem_name + kStagingTag;
    if (entry.size() != start.size() + kStagingRandom || entry.compare(0, start.size(), start) != 0) return false;
    return std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(start.size()), entry.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Whether `entry` is a file that a set named `stem_name` staged (see
// staged_name).
bool is_staged_file_name(const std::string& entry, const std::string& stem_name) {
    const std::size_t prefix = stem_name.size() + 1 + std::strlen(kStagingTag) + kStagingRandom;
    return entry.size() > prefix + 1 && (entry[prefix] == '.' || entry[prefix] == '+') &&
           is_staging_name(entry.substr(0, prefix), stem_name);
}

// The lines of `text` (each ended by '\n'; an unended last line is kept).
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// The whole content of the regular file `path` (no link followed, nothing
// that could block opened); false when it is absent.  Another kind of file
// in its place is refused.
bool read_marker(const std::string& path, std::string& text, const char* source) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) output_target_refuse(path, status.st_mode, source);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw_error(source, string_printf("Cannot read %s: %s", path.c_str(), std::strerror(errno)));
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
    ::close(fd);
    return true;
}

// Writes `text` as the new file `path`; false (and no file) on any failure.
bool write_marker(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
    }
    int error = done == text.size() ? 0 : errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        errno = error;
    }
    return error == 0;
}

// Removes the earlier regular file (or link to one) `target`: a folder or
// a FIFO of that name is not an earlier output.
void remove_earlier(const std::string& target) {
    struct stat status;
    if (::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(target.c_str());
}

}  // namespace

std::string OutputSet::marker_path(const std::string& stem) {
    const std::string folder = path_folder_prefix(stem);
    return folder + "." + stem.substr(folder.size()) + kMarkerTag;
}

void remove_folder_and_files(const std::string& folder) {
    for (const std::string& name : folder_entries(folder)) ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

void OutputSet::check_staged_name(const std::string& stem, const std::string& target, const char* source) {
    const std::string folder = path_folder_prefix(stem);
    const std::string name = stem.substr(folder.size());
    if (target.compare(0, folder.size(), folder) != 0) return;  // not a file of this set
    const std::string prefix = "." + name + kStagingTag + std::string(kStagingRandom, 'X');
    const std::string staged = folder + staged_name(prefix, name, target.substr(folder.size()));
    struct stat status;
    if (::lstat(staged.c_str(), &status) != 0 && errno == ENAMETOOLONG)
        throw_error(source, string_printf("Cannot open %s for writing: %s", target.c_str(), std::strerror(ENAMETOOLONG)));
}

std::string OutputSet::lock_path(const std::string& stem) {
    const std::string folder = path_folder_prefix(stem);
    return folder + "." + stem.substr(folder.size()) + ".lock";
}

// Under the lock of the set named after `stem` (in `folder`, file name
// `name`) no other set of that name is being written, so whatever such a set
// left belongs to a stopped run.  A marker is left by a run stopped while
// renaming: the files it staged under the prefix the marker names (or, from
// an earlier version, in the staging folder of that name) are complete, and
// they are moved in (the note returned says so).  Staged files or staging
// folders without a marker are left by a run stopped before its renames,
// and go.
std::string recover_stopped_set(const std::string& folder, const std::string& name, const std::string& stem,
                                const char* source) {
    std::string recovered;
    const std::string marker = OutputSet::marker_path(stem);
    std::string text;
    std::vector<std::string> entries = folder_entries(folder);
    if (read_marker(marker, text, source)) {
        const std::vector<std::string> lines = split_lines(text);
        if (lines.size() >= 2 && lines.back() == kMarkerEnd && is_staging_name(lines.front(), name)) {
            const std::string& prefix = lines.front();
            std::vector<std::pair<std::string, std::string>> left = staged_files(entries, prefix, name);
            for (const std::string& entry : folder_entries(folder + prefix))
                left.emplace_back(prefix + "/" + entry, entry);
            int moved = 0;
            for (const auto& [staged, target] : left) {
                output_target_check(folder + target, false, source);
                if (::rename((folder + staged).c_str(), (folder + target).c_str()) != 0)
                    throw_error(source, string_printf("Error writing %s%s: %s", folder.c_str(), target.c_str(),
                                                      std::strerror(errno)));
                ++moved;
            }
            for (std::size_t i = 1; i + 1 < lines.size(); ++i) remove_earlier(folder + lines[i]);
            ::rmdir((folder + prefix).c_str());
            if (moved > 0) {
                recovered = string_printf("The files of %s were left half-replaced by a run stopped while renaming "
                                          "them (%s); the %d files it had not moved were moved into place",
                                          stem.c_str(), marker.c_str(), moved);
                entries = folder_entries(folder);
            }
        }
        ::unlink(marker.c_str());
    }
    // An empty probe folder ".wedgeopt-probe-XXXXXX" is left by an earlier
    // version's writability check killed between making and removing it;
    // rmdir takes only an empty one.
    for (const std::string& entry : entries) {
        if (is_staged_file_name(entry, name)) ::unlink((folder + entry).c_str());
        else if (is_staging_name(entry, name)) remove_folder_and_files(folder + entry);
        else if (entry.rfind(kProbePrefix, 0) == 0) ::rmdir((folder + entry).c_str());
    }
    return recovered;
}

OutputSet::OutputSet(const std::string& stem, const char* source)
    : folder_(path_folder_prefix(stem)),
      name_(stem.substr(folder_.size())),
      source_(source),
      lock_(lock_path(stem), source) {
    recovered_ = recover_stopped_set(folder_, name_, stem, source_);
    prefix_ = "." + name_ + kStagingTag + random_tag(source_);
}

OutputSet::~OutputSet() {
    if (committed_ || renaming_) return;
    for (const auto& [staged, target] : staged_files(folder_entries(folder_), prefix_, name_))
        ::unlink((folder_ + staged).c_str());
}

std::string OutputSet::staging_path(const std::string& target) const {
    if (target.compare(0, folder_.size(), folder_) != 0 || target.find('/', folder_.size()) != std::string::npos)
        throw_error(source_, string_printf("%s is not in the folder of %s%s", target.c_str(), folder_.c_str(),
                                           name_.c_str()));
    return folder_ + staged_name(prefix_, name_, target.substr(folder_.size()));
}

void OutputSet::write(const std::string& target, const std::function<void(const std::string& path)>& writer) {
    try {
        writer(staging_path(target));
    } catch (const WedgeoptError& error) {
        // The writers name the path they were given; the user knows the file
        // by its own name.
        const std::string named = replace_all(error.what(), folder_ + prefix_ + ".", folder_ + name_);
        throw WedgeoptError(error.source, replace_all(named, folder_ + prefix_ + "+", folder_));
    }
}

void OutputSet::drop(const std::string& target) {
    const std::string staged = staging_path(target);
    ::unlink(staged.c_str());
    dropped_.insert(target.substr(folder_.size()));
}

void OutputSet::commit() {
    const std::vector<std::pair<std::string, std::string>> staged =
        staged_files(folder_entries(folder_), prefix_, name_);
    std::vector<std::string> targets;
    for (const auto& entry : staged) targets.push_back(entry.second);
    std::sort(targets.begin(), targets.end());
    // Checked again at the end: the design may have run for a long time
    // since the first check, and a rename over a folder would fail half-way.
    for (const std::string& target : targets) output_target_check(folder_ + target, false, source_);

    // The marker of the rename phase: from here on a stopped run leaves its
    // staged files for the next set of this name to move in.
    std::string marker = prefix_ + "\n";
    for (const std::string& name : dropped_)
        if (!std::binary_search(targets.begin(), targets.end(), name)) marker += name + "\n";
    marker += std::string(kMarkerEnd) + "\n";
    const std::string marker_file = marker_path(folder_ + name_);
    if (!write_marker(marker_file, marker))
        throw_error(source_, string_printf("Error writing %s: %s", marker_file.c_str(), std::strerror(errno)));
    renaming_ = true;

    for (const auto& [name, target_name] : staged) {
        const std::string target = folder_ + target_name;
        if (::rename((folder_ + name).c_str(), target.c_str()) != 0)
            throw_error(source_, string_printf("Error writing %s: %s", target.c_str(), std::strerror(errno)));
    }
    // An earlier file without a successor in this set would no longer match
    // the others.  Only a regular file (or a link to one) is removed: a
    // folder or a FIFO of that name is not an earlier output.
    for (const std::string& name : dropped_)
        if (!std::binary_search(targets.begin(), targets.end(), name)) remove_earlier(folder_ + name);
    ::unlink(marker_file.c_str());
    committed_ = true;
}

void write_output_file(const std::string& path, const char* source,
                       const std::function<void(const std::string& path)>& writer) {
    output_folder_check(path, source);
    output_target_check(path, false, source);
    output_target_check(OutputSet::lock_path(path), false, source);
    // One file needs no marker: it is written as a hidden file beside its
    // target and renamed over it, which replaces it whole in one step.
    const PathLock lock(OutputSet::lock_path(path), source);
    const std::string folder = path_folder_prefix(path);
    const std::string name = path.substr(folder.size());
    recover_stopped_set(folder, name, path, source);

    // Left by a run killed while writing it; the writer makes it anew, so
    // that it has the permissions of a new file and a link planted in its
    // place is not written through.
    const std::string part = folder + "." + name + kPartTag;
    struct stat status;
    if (::lstat(part.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) output_target_refuse(part, status.st_mode, source);
        ::unlink(part.c_str());
    }
    try {
        writer(part);
    } catch (const WedgeoptError& error) {
        ::unlink(part.c_str());
        // The writers name the path they were given; the user knows the file
        // by its own name.
        throw WedgeoptError(error.source, replace_all(error.what(), part, path));
    } catch (...) {
        ::unlink(part.c_str());
        throw;
    }
    // Checked again: a rename over a folder would fail, and the writer may
    // have taken long.
    try {
        output_target_check(path, false, source);
    } catch (...) {
        ::unlink(part.c_str());
        throw;
    }
    if (::rename(part.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(part.c_str());
        throw_error(source, string_printf("Error writing %s: %s", path.c_str(), std::strerror(error)));
    }
}
