#include <csignal>

#include "app/run.h"

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) then fails the write with EFBIG, which is
    // reported with the file's name, instead of ending the process silently.
    std::signal(SIGXFSZ, SIG_IGN);
    return wedgeopt_main(argc, argv);
}
