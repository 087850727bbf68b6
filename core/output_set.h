// The files of one result, replaced together: whole or not at all.
//
// Every file of the set is first written beside its target under a hidden
// name: ".NAME.tmp-XXXXXX" (XXXXXX drawn at random for each set, as mkstemp
// does), then "." and what the file's name adds to NAME (".a.tmp-XXXXXX..csv"
// for a.csv), or "+" and the whole name of a file that does not begin with
// NAME.  Once all of them are complete and closed, they are renamed
// over their targets one after another.  A failure, or an exception on the
// way, removes the staged files and leaves the earlier files as they were.
// While the set exists it holds an exclusive lock for its name (".NAME.lock"
// beside the targets), so two runs that write the same name in one folder
// leave the whole set of one of them, never a mixture.  A run killed on the
// way leaves its staged files; the next set of the same name removes them.
//
// The renames, one by one, are not atomic as a set.  Before the first one
// the commit writes the marker ".NAME.renaming" beside the targets (the
// staged files' prefix, the names to remove, and a closing "end" line) and
// removes it after the last one.  A marker found by the next set of the
// same name means a run was stopped between the two: every staged file was
// complete before the marker was written, so the next set completes the
// renames (rolls forward) and says so in recovered().  A marker without its
// "end" line was cut short before any rename and is only removed.  (Earlier
// versions staged a set in a hidden folder of the prefix's name; what such a
// run left is completed or removed alike.)
#pragma once

#include <functional>
#include <set>
#include <string>

#include "core/path_lock.h"

class OutputSet {
public:
    // The set of the outputs named after `stem` (a path without extension,
    // e.g. "out/magnet"): every target must lie in the folder of `stem`.
    // Blocks until the name's lock is held; errors throw from `source`.
    OutputSet(const std::string& stem, const char* source);
    // Removes whatever was not committed, then releases the lock.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // Where the content of `target` is written until the commit.  `target`
    // may be a name pattern (e.g. holding "%s"): only its file name gets the
    // set's hidden prefix.
    std::string staging_path(const std::string& target) const;
    // Adds one file: writer(staging path).  An error the writer throws names
    // `target`'s own path instead of the staging path.
    void write(const std::string& target, const std::function<void(const std::string& path)>& writer);
    // `target` has no content in this set: its staged file (if any) goes, and
    // the commit removes an earlier regular file of that name.
    void drop(const std::string& target);
    // Renames every staged file over its target; a target that has become a
    // folder or another kind of file is refused before anything is renamed.
    void commit();

    // A private folder of this set beside the targets (the hidden prefix as
    // a folder name), for a program that must read and write files where no
    // one else can put a link: the caller makes it with mode 0700 and
    // removes it before the commit; one a stopped run left goes with the
    // next set of the name.
    std::string private_folder() const { return folder_ + prefix_; }

    // Empty, or the note that this set found the renames of a stopped run
    // unfinished and completed them (see above).
    const std::string& recovered() const { return recovered_; }

    // Throws "Cannot open <target> for writing: File name too long" when the
    // name `target` is staged under in the set named after `stem` is too
    // long for the file system (it is 13 characters longer than the
    // target's); checked before any work, with the targets themselves.
    static void check_staged_name(const std::string& stem, const std::string& target, const char* source);

    // The lock file of the set named after `stem`.
    static std::string lock_path(const std::string& stem);
    // The marker that a set named after `stem` is being renamed into place.
    static std::string marker_path(const std::string& stem);

private:
    std::string folder_;  // the targets' folder, with its final '/' ("" for the working directory)
    std::string name_;    // the stem's file name
    const char* source_;
    PathLock lock_;
    std::string prefix_;   // ".NAME.tmp-XXXXXX": a staged file is prefix_ + "." + its target's file name
    std::set<std::string> dropped_;  // file names whose earlier file is removed at the commit
    bool committed_ = false;
    bool renaming_ = false;  // the marker is written: the staged files are left for the next run
    std::string recovered_;
};

// Removes the files in `folder` and the folder itself: a private folder of
// a set, or a staging folder of an earlier version.  Only files are expected
// there; anything else keeps the folder in place.
void remove_folder_and_files(const std::string& folder);

// Replaces the single file `path` as a set of its own (named after the whole
// path): the folder and the target are checked, writer(staging path) writes
// it, and it is renamed into place only when complete.  A link in place of
// `path` is replaced, never written through.
void write_output_file(const std::string& path, const char* source,
                       const std::function<void(const std::string& path)>& writer);
