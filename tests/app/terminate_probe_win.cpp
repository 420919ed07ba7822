// A program that ends through the installer's terminate handler
// (app/terminate_win.cpp): with an exception that nothing catches, or, given
// the argument "none", through std::terminate without one. CTest checks what
// it writes to standard error (tests/app/CMakeLists.txt).

#include <cstring>
#include <exception>
#include <stdexcept>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "none") == 0)
    std::terminate();
  throw std::runtime_error("the probe's own exception");
}
