// The object that carries the test programs' shared precompiled GoogleTest
// header (tests/CMakeLists.txt); it holds no code of its own.
#include <gtest/gtest.h>
