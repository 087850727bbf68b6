#include "design/result_files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "core/output_file.h"
#include "core/text.h"
#include "io/block_table.h"
#include "io/fieldmap.h"
#include "io/opera.h"
#include "io/postscript.h"

extern char** environ;

namespace {

constexpr const char* kSource = "wedgeopt";

// A file of the base's folder with the base's name and another extension.
// Only the file name is searched for the extension's dot, so a dotted folder
// name is never cut.
std::string sibling_with_extension(const std::string& base, const char* extension) {
    const std::string folder = path_folder_prefix(base);
    return folder + path_with_extension(base.substr(folder.size()), extension);
}

std::string midplane_pattern(const std::string& base) {
    // Built by concatenation, not by formatting: the base may hold '%'.
    return base + "_%smidplane.csv";
}

// Ghostscript reads '%' in its output name as the start of a page-number
// format ("%d"); "%%" stands for the character itself.
std::string ghostscript_literal(const std::string& name) { return replace_all(name, "%", "%%"); }

}  // namespace

std::string result_stem(const std::string& base) {
    const std::string folder = path_folder_prefix(base);
    const std::string file = base.substr(folder.size());
    const std::size_t dot = file.rfind('.');
    return folder + (dot != std::string::npos && dot > 0 ? file.substr(0, dot) : file);
}

std::string result_pdf_path(const std::string& base) { return sibling_with_extension(base, "pdf"); }

std::vector<std::string> result_file_paths(const std::string& base) {
    return {base,
            sibling_with_extension(base, "ps"),
            sibling_with_extension(base, "comi"),
            base + "_3d.comi",
            base + "_hmidplane.csv",
            base + "_vmidplane.csv"};
}

namespace {

// False only when the search path certainly holds no program of this name:
// every folder of PATH is absolute (PATH unset: /bin:/usr/bin, the default
// of the spawn below) and none has an executable file of that name.  A
// relative or empty entry would be searched from the converter's folder, so
// it leaves the answer to the spawn itself.  Saves starting a process whose
// only outcome is "not found" (exit status 127) on machines without it.
bool program_may_be_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (folder.empty() || folder[0] != '/') return true;
        if (access((folder + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool run_ps2pdf(const std::string& ps_path, const std::string& pdf_path, double time_limit_seconds,
                const CancelFlag* cancel) {
    if (!program_may_be_on_path("ps2pdf")) {
        throw_if_cancelled(cancel, "ps2pdf");
        return false;
    }
    // ps2pdf is started in the drawing's folder and given both files as
    // "./" and the file name: a name that begins with '-' or '@' is then not
    // read as an option or as a file of further arguments by ps2pdf and the
    // interpreter behind it, and the PDF cannot land anywhere else.
    const std::string folder = path_folder_prefix(ps_path);
    std::string input = "./" + ps_path.substr(folder.size());
    std::string output = "./" + ghostscript_literal(pdf_path.substr(path_folder_prefix(pdf_path).size()));

    // Started directly with an argument vector, never through a shell, so the
    // paths reach the program as unchanged arguments.  It gets a process
    // group of its own, so that a converter that hangs can be stopped with
    // everything it started, and no input: it must never wait for a key.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    bool prepared = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
    if (prepared && !folder.empty())
        prepared = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }

    // Its own process group keeps a Ctrl-C at the terminal from reaching it,
    // so the signals that end this program (SIGINT, SIGTERM, SIGHUP) are held
    // back on this thread from before the start until the converter is gone:
    // one that comes meanwhile is taken below, the converter's group is
    // ended, and the signal is then sent again to this process, to have the
    // effect it would have had.  The converter starts with the mask of before.
    sigset_t ending;
    sigset_t previous;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
    if (pthread_sigmask(SIG_BLOCK, &ending, &previous) != 0) sigemptyset(&previous);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&previous, signal)) sigdelset(&ending, signal);  // held back by the caller: left alone
    prepared = prepared && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK) == 0 &&
               posix_spawnattr_setpgroup(&attributes, 0) == 0 && posix_spawnattr_setsigmask(&attributes, &previous) == 0;
    char program[] = "ps2pdf";
    char* argv[] = {program, input.data(), output.data(), nullptr};
    pid_t pid = 0;
    const int spawned = prepared ? posix_spawnp(&pid, program, &actions, &attributes, argv, environ) : -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);

    // Polled rather than waited on: a blocking wait cannot end at the limit.
    // The pause between polls waits for one of the held-back signals.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(time_limit_seconds);
    int status = 0;
    int received = 0;
    bool succeeded = false;
    bool running = spawned == 0;
    while (running) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            running = false;
            break;
        }
        if (done < 0 && errno != EINTR) {
            running = false;
            break;
        }
        if (Clock::now() >= deadline || (cancel && cancel->load(std::memory_order_relaxed))) break;
        const timespec pause{0, 10'000'000};
        const int signal = sigtimedwait(&ending, nullptr, &pause);
        if (signal > 0) {
            received = signal;
            break;
        }
    }
    if (running) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (received) kill(getpid(), received);
    throw_if_cancelled(cancel, "ps2pdf");
    return succeeded;
}

namespace {

// Copies the regular file `from` (no link followed, nothing that could
// block opened) to the new file `to`; false on any failure.
bool copy_regular_file(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat status;
    bool copied = ::fstat(in, &status) == 0 && S_ISREG(status.st_mode);
    const int out = copied ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    copied = out >= 0;
    char buffer[65536];
    while (copied) {
        const ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            copied = count == 0;
            break;
        }
        for (ssize_t done = 0; copied && done < count;) {
            const ssize_t written = ::write(out, buffer + done, static_cast<std::size_t>(count - done));
            if (written < 0 && errno == EINTR) continue;
            copied = written > 0;
            if (copied) done += written;
        }
    }
    ::close(in);
    if (out >= 0 && ::close(out) != 0) copied = false;
    return copied;
}

}  // namespace

bool convert_staged_drawing(OutputSet& set, const std::string& ps_target, const std::string& pdf_target,
                            double time_limit_seconds, const CancelFlag* cancel) {
    if (!program_may_be_on_path("ps2pdf")) {
        throw_if_cancelled(cancel, "ps2pdf");
        return false;
    }
    const std::string folder = set.private_folder();
    if (::mkdir(folder.c_str(), 0700) != 0) return false;
    struct Removed {
        const std::string& folder;
        ~Removed() { remove_folder_and_files(folder); }
    } removed{folder};
    // The targets' own file names inside the private folder.
    const std::string drawing = folder + "/" + ps_target.substr(path_folder_prefix(ps_target).size());
    const std::string pdf = folder + "/" + pdf_target.substr(path_folder_prefix(pdf_target).size());
    if (!copy_regular_file(set.staging_path(ps_target), drawing)) return false;
    if (!run_ps2pdf(drawing, pdf, time_limit_seconds, cancel)) return false;
    struct stat status;
    return ::lstat(pdf.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::rename(pdf.c_str(), set.staging_path(pdf_target).c_str()) == 0;
}

void write_result_files(OutputSet& set, const Magnet& final_magnet, const GoalFields* goals, const std::string& base,
                        double R, double magnet_length, double converter_seconds, const char* title,
                        bool make_pdf, const ResultMaterial& material, const CancelFlag* cancel) {
    set.write(base, [&](const std::string& path) { Magnet_save(final_magnet, path.c_str(), nullptr, 0); });

    const std::string ps_path = sibling_with_extension(base, "ps");
    set.write(ps_path, [&](const std::string& path) { 
        Magnet_ps(final_magnet, path.c_str(), goals, 0, title,
                  PsBlockNotes{material.block_notes.empty() ? nullptr : &material.block_notes, material.notes_legend});
    });
    // Without ps2pdf, when it fails or takes too long, or when no PDF is
    // asked for, the drawing stays as PostScript and there is no PDF: neither
    // one of an earlier design, which would no longer match the drawing, nor
    // a half-written one.
    const std::string pdf_path = result_pdf_path(base);
    if (!make_pdf || !convert_staged_drawing(set, ps_path, pdf_path, converter_seconds, cancel))
        set.drop(pdf_path);

    set.write(sibling_with_extension(base, "comi"),
              [&](const std::string& path) { Magnet_opera2d(final_magnet, path.c_str(), 0.05 * R, material.mur); });
    set.write(base + "_3d.comi",
              [&](const std::string& path) { Magnet_opera3d(final_magnet, path.c_str(), magnet_length, material.mur); });
    set.write(midplane_pattern(base),
              [&](const std::string& path) { 
        Magnet_midplane_csv(material.field_magnet ? *material.field_magnet : final_magnet, goals, path.c_str());
    });
}

void write_result_files(const Magnet& final_magnet, const GoalFields* goals, const char* base, double R,
                        double magnet_length, const char* title, bool make_pdf, const ResultMaterial& material) {
    // A missing or unwritable folder is named by the block table's path.
    output_folder_check(base, kSource);
    OutputSet set(result_stem(base), kSource);
    write_result_files(set, final_magnet, goals, base, R, magnet_length, kConverterSecondsDefault, title, make_pdf,
                       material);
    set.commit();
}
