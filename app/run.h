// The whole program: parse, design, write, report; returns the exit status.
#pragma once

int wedgeopt_main(int argc, const char* const* argv);
