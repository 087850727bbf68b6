#include "design/result_files.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

#include "design/design.h"
#include "magnet/block_table.h"
#include "magnet/fieldmap.h"
#include "magnet/opera.h"
#include "magnet/postscript.h"

extern char** environ;

std::string path_with_extension(const std::string& path, const std::string& extension) {
    // The last dot after the first character; a leading dot (".x") marks a
    // hidden file, not an extension.
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot > 0) return path.substr(0, dot + 1) + extension;
    return path + "." + extension;
}

bool run_ps2pdf(const std::string& ps_path) {
    // A relative path that begins with '-' would be read as an option, and
    // one that begins with '@' as a file of further arguments, by ps2pdf and
    // the interpreter behind it; "./" in front names the same file safely.
    std::string argument = ps_path;
    if (!argument.empty() && (argument[0] == '-' || argument[0] == '@')) argument = "./" + argument;

    // Started directly with an argument vector, never through a shell, so the
    // path reaches the program as one unchanged argument.
    char program[] = "ps2pdf";
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

void write_result_files(const Magnet& final_magnet, const GoalFields* goals, const char* base, double R) {
    const std::string base_path = base;

    Magnet_save(final_magnet, base, nullptr, 0);

    {
        const std::string ps_path = path_with_extension(base_path, "ps");
        Magnet_ps(final_magnet, ps_path.c_str(), goals, 0);
        // Without ps2pdf (or when it fails) the drawing stays as PostScript.
        run_ps2pdf(ps_path);
    }
    {
        const std::string opera2d_path = path_with_extension(base_path, "comi");
        Magnet_opera2d(final_magnet, opera2d_path.c_str(), 0.05 * R);
    }
    {
        const std::string opera3d_path = base_path + "_3d.comi";
        Magnet_opera3d(final_magnet, opera3d_path.c_str(), design_length);
    }
    {
        // Built by concatenation, not by formatting: the base may hold '%'.
        const std::string midplane_pattern = base_path + "_%smidplane.csv";
        Magnet_midplane_csv(final_magnet, goals, midplane_pattern.c_str());
    }
}
