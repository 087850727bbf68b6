#include "design/result_files.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "core/text.h"
#include "io/block_table.h"
#include "io/fieldmap.h"
#include "io/opera.h"
#include "io/postscript.h"

extern char** environ;

bool run_ps2pdf(const std::string& ps_path) {
    // Given one argument, ps2pdf writes the PDF into its working directory,
    // named after the drawing's file name.  It is started in the drawing's
    // folder, so the PDF lands next to the drawing and nowhere else, and it is
    // given the drawing's path relative to that folder, "./" and the file
    // name: a name that begins with '-' or '@' is then not read as an option
    // or as a file of further arguments by ps2pdf and the interpreter behind
    // it.
    const std::size_t slash = ps_path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : ps_path.substr(0, slash));
    std::string argument = "./" + (slash == std::string::npos ? ps_path : ps_path.substr(slash + 1));

    // Started directly with an argument vector, never through a shell, so the
    // path reaches the program as one unchanged argument.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    char program[] = "ps2pdf";
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void write_result_files(const Magnet& final_magnet, const GoalFields* goals, const char* base, double R,
                        double magnet_length, const char* title, bool make_pdf) {
    const std::string base_path = base;

    Magnet_save(final_magnet, base, nullptr, 0);

    {
        const std::string ps_path = path_with_extension(base_path, "ps");
        Magnet_ps(final_magnet, ps_path.c_str(), goals, 0, title);
        // Without ps2pdf (or when it fails, or is not asked for) the drawing
        // stays as PostScript and there is no PDF: neither one of an earlier
        // design, which would no longer match the drawing, nor a half-written
        // one.
        const std::string pdf_path = path_with_extension(base_path, "pdf");
        std::remove(pdf_path.c_str());
        if (make_pdf && !run_ps2pdf(ps_path)) std::remove(pdf_path.c_str());
    }
    {
        const std::string opera2d_path = path_with_extension(base_path, "comi");
        Magnet_opera2d(final_magnet, opera2d_path.c_str(), 0.05 * R);
    }
    {
        const std::string opera3d_path = base_path + "_3d.comi";
        Magnet_opera3d(final_magnet, opera3d_path.c_str(), magnet_length);
    }
    {
        // Built by concatenation, not by formatting: the base may hold '%'.
        const std::string midplane_pattern = base_path + "_%smidplane.csv";
        Magnet_midplane_csv(final_magnet, goals, midplane_pattern.c_str());
    }
}
